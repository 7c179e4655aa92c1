#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite, the
# whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer, the
# batch-run tests under ThreadSanitizer, and a short run of every fuzzer.
#
#   tools/test.sh           everything (what CI runs)
#   tools/test.sh --quick   the plain suite only
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"

"$root/tools/install-deps.sh"

# One build tree per flavour; only the first builds the benchmarks.
build() {
  local dir="$1"; shift
  local generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  [ -f "$dir/CMakeCache.txt" ] || cmake -S "$root" -B "$dir" "${generator[@]}" "$@"
}

echo "== plain build and tests (the window's on the offscreen platform)"
build "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" --parallel "$jobs"
(cd "$root/build" && QT_QPA_PLATFORM=offscreen \
  ctest --output-on-failure --parallel "$jobs" --timeout 600)

[ "${1:-}" = "--quick" ] && exit 0

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
build "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 \
  -DBRISKLUME_SANITIZE=address,undefined -DBRISKLUME_BUILD_BENCH=OFF \
  -DBRISKLUME_BUILD_GUI=OFF
cmake --build "$root/build-asan" --parallel "$jobs"
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 \
  LSAN_OPTIONS="suppressions=$root/tests/lsan-suppressions.txt" \
  ctest --output-on-failure --parallel "$jobs" --timeout 900)

echo "== ThreadSanitizer: the batch runs, their guard and stop, and the message-string table"
build "$root/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 \
  -DBRISKLUME_SANITIZE=thread -DBRISKLUME_BUILD_BENCH=OFF -DBRISKLUME_BUILD_GUI=OFF
cmake --build "$root/build-tsan" --parallel "$jobs" --target test_batch_run test_faults \
  test_language_file test_output_guard
(cd "$root/build-tsan" && ctest --output-on-failure --parallel "$jobs" --timeout 900 \
  -R '^(BatchRun|BatchFiles|Faults|ResStringerThreads|RunSafety|Run/Collisions)\.')

if [ -x "$root/tools/fuzz.sh" ]; then
  echo "== fuzzers, a short run each"
  FUZZ_PARALLEL=2 "$root/tools/fuzz.sh" 10
fi
