#!/usr/bin/env bash
# Thumbnails, the job people run over millions of pictures: the camera
# photos of the test corpus, each copied twice (12 pictures), made 320 px on
# their long side (JPEG quality 80), 2 at a time. Brisklume's exact way and
# --fast-shrink against vipsthumbnail (which shrinks on load too) and the
# floor of libjpeg-turbo's own tools (djpeg -scale 1/8 | cjpeg, which
# decodes at 1/8 and resamples nothing), in one sitting, 5 runs each: the
# median wall and CPU time and the peak memory of each, and the PSNR of
# each --fast-shrink thumbnail against the exact one (as lossless PNGs, so
# only the shrink differs).
#
# The peers (libvips-tools, libjpeg-turbo-progs, imagemagick for the PSNR)
# are installed for this benchmark only; the product does not depend on them.
#
# usage: bench/thumbnail_bench.sh [PHOTO_FOLDER]   (default ../shared/corpus/photos)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/workload.sh"
bench_setup "${1:-}"
runs=5
make_workload "$photos"

size="--resize preset --preset 320x240 --aspect by-height"
job exact "\"$cli\" -t 2 $size -q 80 -o out in"
job fast "\"$cli\" -t 2 --fast-shrink $size -q 80 -o out in"
job vips 'ls in/*.jpg | xargs -P 2 -I{} vipsthumbnail -s 320 -o "'"$work"'/out/%s.jpg[Q=80]" {}'
job floor 'ls in/*.jpg | xargs -P 2 -I{} sh -c '"'"'djpeg -scale 1/8 "{}" | cjpeg -quality 80 > "out/$(basename "{}")"'"'"

printf '%-34s %8s %8s %10s\n' "thumbnails, 12 photos to 320 px" "wall s" "CPU s" "peak KiB"
for name in exact fast vips floor; do
  read -r wall cpu mem < <(measure "$name")
  printf '%-34s %8s %8s %10s\n' "$name" "$wall" "$cpu" "$mem"
done

mkdir -p "$work/exact_png" "$work/fast_png"
"$cli" -t 2 $size -f png -o "$work/exact_png" "$work/in" >/dev/null 2>&1
"$cli" -t 2 --fast-shrink $size -f png -o "$work/fast_png" "$work/in" >/dev/null 2>&1
echo "PSNR of --fast-shrink against the exact way (dB):"
for f in "$work"/exact_png/*_1.png; do
  printf '  %-20s %s\n' "$(basename "$f" _1.png)" \
    "$(compare -metric PSNR "$f" "$work/fast_png/$(basename "$f")" null: 2>&1 || true)"
done
