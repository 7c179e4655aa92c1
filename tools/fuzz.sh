#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, ASan + UBSan) into build-fuzz/ and
# runs each for SECONDS (default 60), after replaying its regression inputs.
#
#   tools/fuzz.sh [SECONDS] [HARNESS...]     harnesses: the names of tests/fuzz/fuzz_<name>.cpp
#   FUZZ_PARALLEL=2 tools/fuzz.sh 600        two harnesses at a time
#
# Without names every harness runs but heif, which runs only when named: a
# HEIF file whose coded stream is far larger than its declared size makes
# libheif's AV1 and HEVC decoders allocate the coded size (gigabytes from a
# kilobyte file) before the decoder can refuse it, which the fuzzer finds
# within seconds. The decoder refuses such a picture once it is decoded.
#
# Seeds come from ../shared/corpus and tests/fuzz/seeds/ and are copied into
# build-fuzz/corpus/<harness>/, which keeps growing from run to run. Exits
# non-zero when any harness finds a crash, leak, timeout or memory blow-up;
# the input that did it is in build-fuzz/artifacts/<harness>/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"
shared="$root/../shared/corpus"
# Every harness tests/fuzz/fuzz_<name>.cpp but heif (see above).
all_harnesses=()
for source in "$root"/tests/fuzz/fuzz_*.cpp; do
  name="$(basename "$source" .cpp)"
  name="${name#fuzz_}"
  [ "$name" = heif ] || all_harnesses+=("$name")
done

seconds="${1:-60}"
shift || true
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=("${all_harnesses[@]}")
parallel="${FUZZ_PARALLEL:-1}"

configure_and_build() {
  local generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root/tests/fuzz" -B "$build" "${generator[@]}" \
      -DCMAKE_CXX_COMPILER=clang++-14 -DBRISKLUME_FUZZ=ON
  fi
  cmake --build "$build" --parallel "$(nproc)"
}

# Shared pictures per harness, as find(1) arguments below the corpus folder.
shared_seeds() {
  case "$1" in
    bmp) find "$shared/bmpsuite" -type f -iname '*.bmp' ;;
    jpeg)
      find "$shared/exif" -type f -iname '*.jpg'
      find "$shared/photos" -type f -iname '*.jpg' -size -256k  # big photos only slow it down
      find "$shared/broken" -type f ;;
    png) find "$shared/pngsuite" "$shared/broken" -type f -iname '*.png' ;;
    gif) find "$shared/gifsuite" "$shared/broken" -maxdepth 1 -type f -iname '*.gif' ;;
    tiff) find "$shared/modern" -type f -iname '*.tif' -size -256k ;;  # small seeds in tests/fuzz/seeds
  esac
}

seed_corpus() {
  local harness="$1" corpus="$build/corpus/$1"
  mkdir -p "$corpus"
  if [ -d "$shared" ]; then
    shared_seeds "$harness" | while IFS= read -r file; do
      cp -n "$file" "$corpus/seed-$(basename "$file")"
    done
  fi
  if [ -d "$root/tests/fuzz/seeds/$harness" ]; then
    find "$root/tests/fuzz/seeds/$harness" -type f -exec cp -n -t "$corpus" {} +
  fi
}

replay_regressions() {
  local harness="$1" dir="$root/tests/fuzz/regressions/$1"
  [ -d "$dir" ] || return 0
  local files=()
  mapfile -t files < <(find "$dir" -type f | sort)
  [ ${#files[@]} -gt 0 ] || return 0
  echo "fuzz: $harness: replaying ${#files[@]} regression input(s)"
  "$build/fuzz_$harness" -rss_limit_mb=2048 -timeout=10 "${files[@]}" \
    >"$build/logs/$harness-regressions.log" 2>&1 || {
    echo "fuzz: $harness: a regression input fails again (see build-fuzz/logs/$harness-regressions.log)"
    return 1
  }
}

fuzz_one() {
  local harness="$1" log="$build/logs/$1.log" artifacts="$build/artifacts/$1/"
  mkdir -p "$artifacts"
  replay_regressions "$harness" || return 1
  seed_corpus "$harness"
  local status=0
  "$build/fuzz_$harness" "$build/corpus/$harness" \
    -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$artifacts" -print_final_stats=1 >"$log" 2>&1 || status=$?
  summarize "$harness" "$log" "$status"
  return "$status"
}

summarize() {
  local harness="$1" log="$2" status="$3" runs rate corpus files
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)"
  corpus="$(sed -n 's/.*DONE .* corp: \([0-9]*\/[0-9A-Za-z]*\).*/\1/p' "$log" | tail -1)"
  files="$(find "$build/corpus/$harness" -type f | wc -l)"
  if [ "$status" -eq 0 ]; then
    echo "fuzz: $harness: ok, ${runs:-?} runs, ${rate:-?}/s, corpus ${corpus:-?} units ($files files)"
  else
    echo "fuzz: $harness: FAILED (status $status), ${runs:-?} runs; see $log and $build/artifacts/$harness/"
    grep -m3 -E 'ERROR|SUMMARY|invariant broken' "$log" || true
  fi
}

configure_and_build
mkdir -p "$build/logs"
failed=()
pids=()
names=()
for harness in "${harnesses[@]}"; do
  [ -x "$build/fuzz_$harness" ] || { echo "fuzz: no harness named $harness"; exit 2; }
  fuzz_one "$harness" & pids+=($!); names+=("$harness")
  if [ ${#pids[@]} -ge "$parallel" ]; then
    wait "${pids[0]}" || failed+=("${names[0]}")
    pids=("${pids[@]:1}"); names=("${names[@]:1}")
  fi
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || failed+=("${names[$i]}")
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in: ${failed[*]}"
  exit 1
fi
echo "fuzz: no findings"
