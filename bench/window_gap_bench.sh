#!/usr/bin/env bash
# The main window's longest event-loop gap (the longest time it could not
# answer the user) while a 12 MP and a 100 MP photo are selected (original
# and result preview) and while a run halves them.
#
#   bench/window_gap_bench.sh [PHOTO]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BRISKLUME_BUILD_DIR:-$root/build}"
photo="${1:-$root/samples/jolla.jpg}"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel "$(nproc)" --target brisklume_window_gap_probe brisklume-cli >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/large" "$work/out"
cp "$photo" "$work/photo.jpg"
# Enlarged to about 100 megapixels from the photo's own size.
read -r width height < <(identify -format '%w %h\n' "$work/photo.jpg")
percent=$(awk -v w="$width" -v h="$height" 'BEGIN { printf "%.1f", int(sqrt(1e8 / (w * h)) * 200) / 2 }')
"$build/cli/brisklume-cli" -q 90 --percent "$percent" -o "$work/large" "$work/photo.jpg" >/dev/null
mv "$work/large/photo.jpg" "$work/photo-large.jpg"
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" \
  "$build/ui/brisklume_window_gap_probe" "$work/out" "$work/photo.jpg" "$work/photo-large.jpg"
