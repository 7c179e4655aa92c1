#!/usr/bin/env bash
# Installs the Debian packages Brisklume needs to build, test and benchmark.
# Safe to run again: only missing packages are installed.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake pkg-config ninja-build git
  # codecs and compression
  libjpeg62-turbo-dev libpng-dev zlib1g-dev libgif-dev libimagequant-dev libzip-dev
  # WebP, HEIC/AVIF (libheif brings its HEVC and AV1 codecs), TIFF, colour profiles
  libwebp-dev libheif-dev libtiff-dev liblcms2-dev
  # JPEG XL: libjxl, and cjxl/djxl the tests check our files with
  libjxl-dev libjxl-tools
  # MD5 (nettle), which names a JPEG's extended XMP
  nettle-dev
  # text, collation, command line, JSON, SIMD; the extra DejaVu faces hold the
  # italic DejaVu Serif the window's font dialog test picks
  libfreetype-dev libharfbuzz-dev libfontconfig-dev fonts-dejavu-core fonts-dejavu-extra
  libicu-dev libcli11-dev nlohmann-json3-dev libhwy-dev
  # tests and benchmarks; clang for libFuzzer and the sanitizers
  libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev llvm-14
  # real clients the tests check our files with
  libimage-exiftool-perl pngcheck qpdf poppler-utils unzip libjpeg-turbo-progs desktop-file-utils
  webp libheif-examples libavif-bin libtiff-tools
  # peak memory of whole-batch benchmarks
  time
  # a one-node Slurm cluster for tools/check-slurm.sh
  slurm-wlm munge
  # the desktop window: Qt 6 Widgets, the offscreen and X platforms, and a
  # virtual X server with a screen grabber for screenshots
  qt6-base-dev qt6-qpa-plugins libgl-dev xvfb xauth x11-apps imagemagick
  # Qt's own texts (message-box buttons, file and font dialogs) in the
  # window's languages
  qt6-translations-l10n
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
