#!/usr/bin/env bash
# Result-preview latency: from an option change to the first updated picture
# and to the full picture's result, median of CHANGES changes per option set.
#
#   bench/preview_bench.sh PICTURE [CHANGES]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BRISKLUME_BUILD_DIR:-$root/build}"
[ $# -ge 1 ] || { echo "usage: bench/preview_bench.sh PICTURE [CHANGES]" >&2; exit 2; }
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel "$(nproc)" --target brisklume_preview_probe >/dev/null
"$build/bench/startup/brisklume_preview_probe" "$1" "${2:-10}"
