#!/usr/bin/env bash
# Whole-batch benchmark: re-encodes the camera photos of the test corpus
# (each copied twice: 12 pictures) at JPEG quality 80 with 2 and 4 threads,
# beside the floor of libjpeg-turbo's own djpeg | cjpeg doing the same
# decode and encode, two pictures at a time, in the same run.
# Prints the median wall time of each (3 runs), peak memory and the ratios.
#
# usage: bench/batch_bench.sh [PHOTO_FOLDER]   (default ../shared/corpus/photos)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BRISKLUME_BUILD_DIR:-$root/build}"
photos="${1:-$root/../shared/corpus/photos}"
cli="$build/cli/brisklume-cli"
runs=3

[ -x "$cli" ] || "$root/tools/build.sh"
for tool in djpeg cjpeg /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run tools/install-deps.sh" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/out"
for f in "$photos"/*.jpg; do
  name="$(basename "$f" .jpg)"
  cp "$f" "$work/in/${name}_1.jpg"
  cp "$f" "$work/in/${name}_2.jpg"
done
count=$(ls "$work/in" | wc -l)

# Runs a command $runs times; prints "median_seconds peak_kib".
measure() {
  local times=() peak=0
  for _ in $(seq "$runs"); do
    rm -rf "$work/out"/*
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1
    read -r seconds kib < "$work/time"
    times+=("$seconds")
    [ "$kib" -gt "$peak" ] && peak=$kib
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p" | tr '\n' ' '
  echo "$peak"
}

floor_script="$work/floor.sh"
cat > "$floor_script" <<SH
#!/usr/bin/env bash
ls "$work/in"/*.jpg | xargs -P 2 -I{} sh -c 'djpeg "{}" | cjpeg -quality 80 > "$work/out/\$(basename "{}")"'
SH
chmod +x "$floor_script"

# GNU time reports the peak of the largest process; for the floor that is
# one djpeg or cjpeg, for Brisklume the whole program.
read -r floor_s floor_kib < <(measure "$floor_script")
read -r t2_s t2_kib < <(measure "$cli" -t 2 -q 80 -o "$work/out" "$work/in")
read -r t4_s t4_kib < <(measure "$cli" -t 4 -q 80 -o "$work/out" "$work/in")

echo "Workload: $count pictures, re-encoded at quality 80 ($(nproc) cores)"
printf '%-34s %9s %12s %10s\n' "run" "wall (s)" "peak (MiB)" "vs floor"
row() {
  awk -v name="$1" -v s="$2" -v kib="$3" -v floor="$floor_s" \
    'BEGIN { printf "%-34s %9.2f %12.1f %10.2f\n", name, s, kib / 1024, s / floor }'
}
row "djpeg | cjpeg, 2 at a time (floor)" "$floor_s" "$floor_kib"
row "brisklume-cli -t 2" "$t2_s" "$t2_kib"
row "brisklume-cli -t 4" "$t4_s" "$t4_kib"
