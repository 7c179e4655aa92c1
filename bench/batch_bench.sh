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
source "$root/bench/workload.sh"
bench_setup "${1:-}"
for tool in djpeg cjpeg /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run tools/install-deps.sh" >&2; exit 1; }
done

make_workload "$photos"

job floor 'ls in/*.jpg | xargs -P 2 -I{} sh -c '"'"'djpeg "{}" | cjpeg -quality 80 > "out/$(basename "{}")"'"'"
job brisklume2 "\"$cli\" -t 2 -q 80 -o out in"
job brisklume4 "\"$cli\" -t 4 -q 80 -o out in"

# GNU time reports the peak of the largest process; for the floor that is
# one djpeg or cjpeg, for Brisklume the whole program.
read -r floor_s floor_cpu floor_kib < <(measure floor)
read -r t2_s t2_cpu t2_kib < <(measure brisklume2)
read -r t4_s t4_cpu t4_kib < <(measure brisklume4)

echo "Workload: $count pictures, re-encoded at quality 80 ($(nproc) cores)"
printf '%-34s %9s %12s %10s\n' "run" "wall (s)" "peak (MiB)" "vs floor"
row() {
  awk -v name="$1" -v s="$2" -v kib="$3" -v floor="$floor_s" \
    'BEGIN { printf "%-34s %9.2f %12.1f %10.2f\n", name, s, kib / 1024, s / floor }'
}
row "djpeg | cjpeg, 2 at a time (floor)" "$floor_s" "$floor_kib"
row "brisklume-cli -t 2" "$t2_s" "$t2_kib"
row "brisklume-cli -t 4" "$t4_s" "$t4_kib"
