#!/usr/bin/env bash
# Installs what is missing, builds, and runs a real batch on the bundled
# sample photos: each is resized to fit 1024x768 and saved as JPEG into
# build/sample-output/ (the samples themselves are left alone).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BRISKLUME_BUILD_DIR:-$root/build}"

"$root/tools/install-deps.sh"
"$root/tools/build.sh"

out="$build/sample-output"
rm -rf "$out"
mkdir -p "$out"
echo
echo "Running a sample batch: $root/samples -> $out"
"$build/cli/brisklume-cli" --preset 1024x768 -f jpg -q 85 --mask "%n_small.%te" \
  --report "$out/report.json" -o "$out" "$root/samples"
echo
ls -l "$out"
