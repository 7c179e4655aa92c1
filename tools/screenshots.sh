#!/usr/bin/env bash
# Runs the real windows on a virtual X server (Xvfb) and saves a picture of
# every option page, the main window enlarged and in each skin, the progress
# windows and the About window into OUT (default build/screenshots).
#
#   tools/screenshots.sh [OUT]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BRISKLUME_BUILD_DIR:-$root/build}"
out="$(realpath -m "${1:-$build/screenshots}")"

"$root/tools/install-deps.sh" >/dev/null
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel "$(nproc)" --target brisklume_screenshots

# A private settings folder: not the first start, nothing of the user's read.
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/config/Brisklume"
printf '[General]\nNotFirstRun29=1\n' > "$home/config/Brisklume/Brisklume.conf"
# The pictures lie in a folder like a user's own, not in the source tree.
mkdir -p "$home/Pictures/holiday"
cp "$root"/samples/*.jpg "$home/Pictures/holiday/"

rm -rf "$out"
mkdir -p "$out"
XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" LC_ALL=C.UTF-8 \
  xvfb-run -a -s "-screen 0 1400x1000x24" \
  "$build/ui/brisklume_screenshots" "$out" "$home"/Pictures/holiday/*.jpg
echo "screenshots in $out"
