#!/bin/sh
# Bytes, look (SSIM over luma against the picture before encoding) and wall
# time of each lossy format at one quality setting, on photos halved:
#
#   bench/format_quality.sh BUILD_DIR PHOTOS_DIR WORK_DIR [QUALITY] [THREADS] [EXTRA...]
#
# The reference is each photo halved (Lanczos3) as a BMP: the pixels every
# format is made of. JPEG is made plain and with --optimize --progressive,
# and by cjpeg -optimize -progressive from the same BMP when cjpeg is
# installed. EXTRA options go to every run (e.g. --target-size 150K).
# Each line: format, total bytes, bytes / JPEG's, mean SSIM, wall seconds.
set -eu
build=$1 photos=$2 work=$3 quality=${4:-80} threads=${5:-2}
shift $(( $# < 5 ? $# : 5 ))
cli=$build/cli/brisklume-cli ssim=$build/bench/brisklume_ssim
rm -rf "$work" && mkdir -p "$work/reference"
"$cli" -t "$threads" -f bmp --percent 50 --method lanczos3 -o "$work/reference" "$photos" >/dev/null

now() { date +%s.%N; }

# measure NAME DIR: totals of DIR's results against the references.
measure() {
  name=$1 dir=$2 seconds=$3
  total=0 ssims=""
  for ref in "$work"/reference/*.bmp; do
    base=$(basename "$ref" .bmp)
    result=$(ls "$dir/$base".* | head -n 1)
    line=$("$ssim" "$ref" "$result")
    ssims="$ssims $(echo "$line" | cut -d' ' -f1)"
    total=$((total + $(echo "$line" | cut -d' ' -f2)))
  done
  mean=$(echo "$ssims" | awk '{ s = 0; for (i = 1; i <= NF; ++i) s += $i; printf "%.4f", s / NF }')
  [ "$name" = jpg ] && jpegBytes=$total
  ratio=$(awk -v a="$total" -v b="${jpegBytes:-$total}" 'BEGIN { printf "%.3f", a / b }')
  printf '%-22s %10d bytes  %s x jpg  ssim %s  %6.2f s\n' "$name" "$total" "$ratio" "$mean" "$seconds"
}

run() {
  name=$1
  shift
  mkdir -p "$work/$name"
  start=$(now)
  "$cli" -t "$threads" --percent 50 --method lanczos3 -q "$quality" -o "$work/$name" "$@" \
    "$photos" >/dev/null 2>"$work/$name.log" || true
  measure "$name" "$work/$name" "$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')"
}

run jpg -f jpg "$@"
run jpg-optimized -f jpg --optimize --progressive "$@"
if command -v cjpeg >/dev/null; then
  mkdir -p "$work/cjpeg"
  start=$(now)
  for ref in "$work"/reference/*.bmp; do
    cjpeg -quality "$quality" -optimize -progressive "$ref" >"$work/cjpeg/$(basename "$ref" .bmp).jpg"
  done
  measure cjpeg-opt-progressive "$work/cjpeg" "$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')"
fi
run webp -f webp "$@"
run avif -f avif "$@"
run heic -f heic "$@"
