#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite, the
# Slurm job array example on a one-node cluster (tools/check-slurm.sh), the
# whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer, the
# batch-run tests under ThreadSanitizer, and a short run of every fuzzer.
#
#   tools/test.sh           everything (what CI runs)
#   tools/test.sh --quick   the plain suite only
#
# Each stage prints its time; the output ends with a summary: every stage's
# time and its test runner's closing line (also kept in
# build/test-summary.txt).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
quick=false
case "${1:-}" in
  "") ;;
  --quick) quick=true ;;
  *) echo "usage: tools/test.sh [--quick]" >&2; exit 2 ;;
esac

summary=()
duration() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

# Runs one stage: its commands' output as it comes, the last line that
# matches `closing` (the test runner's verdict) kept for the summary.
# A failing stage ends the script with its status, after the summary so far.
stage() {
  local name="$1" closing="$2"; shift 2
  echo
  echo "== $name"
  local start=$SECONDS log status
  log="$(mktemp)"
  # Not behind `||`: bash would turn `set -e` off inside the stage.
  set +e
  "$@" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  set -e
  local verdict
  verdict="$(grep -E "$closing" "$log" | tail -1 || true)"
  rm -f "$log"
  local took
  took="$(duration $((SECONDS - start)))"
  if [ "$status" -eq 0 ]; then
    summary+=("$(printf '%-22s %7s  %s' "$name" "$took" "$verdict")")
    echo "== $name: done in $took"
  else
    summary+=("$(printf '%-22s %7s  FAILED (status %s) %s' "$name" "$took" "$status" "$verdict")")
    print_summary
    exit "$status"
  fi
}

print_summary() {
  echo
  echo "== summary"
  mkdir -p "$root/build"
  printf '%s\n' "${summary[@]}" | tee "$root/build/test-summary.txt"
}

# One build tree per flavour; only the first builds the benchmarks.
configure() {
  local dir="$1"; shift
  local generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  [ -f "$dir/CMakeCache.txt" ] || cmake -S "$root" -B "$dir" "${generator[@]}" "$@"
}

plain() {
  configure "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$root/build" --parallel "$jobs"
  (cd "$root/build" && QT_QPA_PLATFORM=offscreen \
    ctest --output-on-failure --parallel "$jobs" --timeout 600)
}

asan() {
  configure "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 \
    -DBRISKLUME_SANITIZE=address,undefined -DBRISKLUME_BUILD_BENCH=OFF \
    -DBRISKLUME_BUILD_GUI=OFF
  cmake --build "$root/build-asan" --parallel "$jobs"
  (cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 \
    LSAN_OPTIONS="suppressions=$root/tests/lsan-suppressions.txt" \
    ctest --output-on-failure --parallel "$jobs" --timeout 900)
}

tsan() {
  configure "$root/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 \
    -DBRISKLUME_SANITIZE=thread -DBRISKLUME_BUILD_BENCH=OFF -DBRISKLUME_BUILD_GUI=OFF
  cmake --build "$root/build-tsan" --parallel "$jobs" --target test_batch_run test_faults \
    test_language_file test_output_guard
  (cd "$root/build-tsan" && ctest --output-on-failure --parallel "$jobs" --timeout 900 \
    -R '^(BatchRun|BatchFiles|Faults|ResStringerThreads|RunSafety|Run/Collisions)\.')
}

fuzz() { FUZZ_PARALLEL=2 "$root/tools/fuzz.sh" 10; }

start=$SECONDS
stage "install" 'install-deps:' "$root/tools/install-deps.sh"
ctest_verdict='tests passed|tests failed'
stage "plain (offscreen GUI)" "$ctest_verdict" plain
if ! $quick; then
  stage "Slurm cluster" '^check-slurm: (PASS|FAIL)' "$root/tools/check-slurm.sh"
  stage "ASan+UBSan" "$ctest_verdict" asan
  stage "TSan (batch runs)" "$ctest_verdict" tsan
  stage "fuzzers (10 s each)" '^fuzz: (no findings|findings)' fuzz
fi
summary+=("$(printf '%-22s %7s' "total" "$(duration $((SECONDS - start)))")")
print_summary
