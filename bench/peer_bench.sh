#!/usr/bin/env bash
# The everyday job, "make these photos smaller", against other tools: the
# camera photos of the test corpus, each copied twice (12 pictures), resized
# to 50 % with Lanczos 3 and saved as JPEG quality 80. Runs Brisklume at 2 and
# 4 threads, libvips, GraphicsMagick, ImageMagick and two floors made of
# libjpeg-turbo's own tools: the full-decode floor (djpeg of the whole picture,
# then cjpeg of a half-size picture prepared beforehand) and the strict floor
# (djpeg -scale 1/2 | cjpeg, which never decodes the full size), all in one
# sitting, 3 runs each, and prints the median wall time, CPU time and peak
# memory of each with Brisklume's ratios.
#
# The peers are installed with apt for this benchmark only; the product does
# not depend on them.
#
# usage: bench/peer_bench.sh [PHOTO_FOLDER]   (default ../shared/corpus/photos)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/workload.sh"
bench_setup "${1:-}"
peers=(libvips-tools graphicsmagick imagemagick libjpeg-turbo-progs time)
missing=()
for p in "${peers[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

make_workload "$photos"

# The full-decode floor encodes half-size pictures made before timing starts.
mkdir -p "$work/half"
for f in "$work"/in/*.jpg; do
  djpeg -scale 1/2 "$f" > "$work/half/$(basename "$f" .jpg).ppm"
done

job fullfloor 'ls in/*.jpg | xargs -P 2 -I{} sh -c '"'"'n=$(basename "{}" .jpg); djpeg "{}" > /dev/null && cjpeg -quality 80 "half/$n.ppm" > "out/$n.jpg"'"'"
job floor 'ls in/*.jpg | xargs -P 2 -I{} sh -c '"'"'djpeg -scale 1/2 "{}" | cjpeg -quality 80 > "out/$(basename "{}")"'"'"
job brisklume2 "\"$cli\" -t 2 --resize percent --percent 50 --method lanczos3 -q 80 -o out in"
job brisklume4 "\"$cli\" -t 4 --resize percent --percent 50 --method lanczos3 -q 80 -o out in"
job vips 'ls in/*.jpg | xargs -P 2 -I{} sh -c '"'"'vips resize "{}" "out/$(basename "{}")[Q=80]" 0.5 --kernel lanczos3'"'"
job gm 'cd in && gm mogrify -output-directory ../out -filter Lanczos -resize 50% -quality 80 *.jpg'
job magick 'mogrify -path out -filter Lanczos -resize 50% -quality 80 in/*.jpg'

declare -A wall cpu mem
for name in fullfloor floor brisklume2 brisklume4 vips gm magick; do
  read -r wall[$name] cpu[$name] mem[$name] < <(measure "$name")
done

label() {
  case "$1" in
    fullfloor) echo "djpeg; cjpeg of half (full floor)" ;;
    floor) echo "djpeg -scale 1/2 | cjpeg (strict)" ;;
    brisklume2) echo "brisklume-cli -t 2" ;;
    brisklume4) echo "brisklume-cli -t 4" ;;
    vips) echo "vips resize, 2 at a time" ;;
    gm) echo "gm mogrify" ;;
    magick) echo "ImageMagick mogrify" ;;
  esac
}

echo "Workload: $count camera photos, 50 % Lanczos 3, JPEG quality 80, $(nproc) cores, median of $runs"
printf '%-34s %8s %8s %10s %12s %12s\n' "tool" "wall s" "CPU s" "peak MiB" "-t 2 / this" "-t 4 / this"
for name in fullfloor floor brisklume2 brisklume4 vips gm magick; do
  awk -v n="$(label "$name")" -v w="${wall[$name]}" -v c="${cpu[$name]}" -v m="${mem[$name]}" \
      -v b2="${wall[brisklume2]}" -v b4="${wall[brisklume4]}" \
      'BEGIN { printf "%-34s %8.2f %8.2f %10.1f %12.2f %12.2f\n", n, w, c, m / 1024, b2 / w, b4 / w }'
done
