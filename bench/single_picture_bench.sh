#!/usr/bin/env bash
# One large picture, halved: a camera photo of the test corpus enlarged by
# the program itself to some 12, 50, 100 and 200 megapixels (JPEG quality
# 92), then each resized to 50 % with Lanczos 3 and saved as JPEG quality 80
# by Brisklume with 2 threads and by libvips, 3 runs each. Prints the median
# wall time, CPU time and the peak memory of each, and Brisklume's ratios.
# This is where a lone picture has to use every core and must not hold
# more than a few rows of itself.
#
# libvips is installed with apt for this benchmark only.
#
# usage: bench/single_picture_bench.sh [PHOTO]   (default the corpus's 4032x3024 photo)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/workload.sh"
bench_setup ""
photo="${1:-$root/../shared/corpus/photos/street_4032.jpg}"
if ! command -v vips >/dev/null || ! command -v /usr/bin/time >/dev/null; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends libvips-tools time >/dev/null
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/big" "$work/out"
count=1

printf '%-8s %-14s %8s %8s %10s %12s %12s\n' "size" "tool" "wall s" "CPU s" "peak MiB" "wall ratio" "peak ratio"
for percent in 100 200 283 400; do
  rm -f "$work/big"/*
  "$cli" -t 2 --resize percent --percent "$percent" --method lanczos3 -q 92 --mask "big.%te" \
    -o "$work/big" "$photo" >/dev/null
  job brisklume "\"$cli\" -t 2 --resize percent --percent 50 --method lanczos3 -q 80 -o out big/big.jpg"
  job vips 'vips resize big/big.jpg "out/big.jpg[Q=80]" 0.5 --kernel lanczos3'
  read -r bw bc bm < <(measure brisklume)
  read -r vw vc vm < <(measure vips)
  size=$(awk -v w="$(vipsheader -f width "$work/big/big.jpg")" \
             -v h="$(vipsheader -f height "$work/big/big.jpg")" 'BEGIN { printf "%.0f MP", w * h / 1e6 }')
  awk -v s="$size" -v bw="$bw" -v bc="$bc" -v bm="$bm" -v vw="$vw" -v vc="$vc" -v vm="$vm" 'BEGIN {
    printf "%-8s %-14s %8.2f %8.2f %10.1f %12.2f %12.2f\n", s, "brisklume -t 2", bw, bc, bm / 1024, bw / vw, bm / vm
    printf "%-8s %-14s %8.2f %8.2f %10.1f\n", s, "vips resize", vw, vc, vm / 1024 }'
done
