#!/usr/bin/env bash
# Start-up of the desktop program to a painted main window with restored
# options, on a real X server (Xvfb) and on the offscreen platform: 10
# launches each (after one warm-up), median and worst in milliseconds,
# measured from the moment the launcher starts the process.
#
#   bench/startup_bench.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BRISKLUME_BUILD_DIR:-$root/build}"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel "$(nproc)" --target brisklume_startup_probe >/dev/null
probe="$build/ui/brisklume_startup_probe"

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/config/Brisklume"
# Not the first start, and options left by an earlier session to restore.
cat > "$home/config/Brisklume/Brisklume.conf" <<'EOF'
[General]
NotFirstRun29=1

[Options]
cbResize=true
cbAutoOrient=true
rPercent=true
sePercent=50
cbGrayscale=true
cbInsertWatermark=true
rbWatermarkText=true
mWatermarkText=Holiday 2026
tbJpegQuality=85
rbToManualDirectory=true
deTargetDir=/tmp

[Folders]
AddFolder=/tmp
EOF
export XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"

series() {  # prints one time per launch
  "$probe" "$(date +%s%N)" >/dev/null  # warm-up: file caches, font cache
  for _ in $(seq 10); do "$probe" "$(date +%s%N)"; done
}
summary() { sort -n | awk '{ v[NR] = $1 } END { printf "median %.0f ms, worst %.0f ms\n", (v[5] + v[6]) / 2, v[NR] }'; }

echo "X server (Xvfb):     $(xvfb-run -a -s '-screen 0 1280x1024x24' bash -c "$(declare -f series); probe='$probe'; series" | summary)"
echo "offscreen platform:  $(QT_QPA_PLATFORM=offscreen bash -c "$(declare -f series); probe='$probe'; series" | summary)"
