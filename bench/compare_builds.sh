#!/usr/bin/env bash
# Before and after on the everyday photo job ("make these photos smaller":
# the camera photos of the test corpus, each copied twice, 50 % Lanczos 3,
# JPEG quality 80) for two builds of brisklume-cli. The two run turn about,
# so that a machine busy with other work weighs on both alike; prints the
# median wall time, mean CPU time, peak memory and page faults of each at 2
# and 4 threads, and checks that both builds write the same bytes.
#
# usage: bench/compare_builds.sh OLD_CLI NEW_CLI [PHOTO_FOLDER] [RUNS]
#        (default ../shared/corpus/photos, 7 runs each)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[ $# -ge 2 ] || { sed -n '2,9p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 2; }
old="$(realpath "$1")"
new="$(realpath "$2")"
source "$root/bench/workload.sh"
photos="${3:-$root/../shared/corpus/photos}"
runs="${4:-7}"
command -v /usr/bin/time >/dev/null || { echo "missing /usr/bin/time: apt-get install time" >&2; exit 1; }

make_workload "$photos"
args=(--resize percent --percent 50 --method lanczos3 -q 80)

# The same pictures, byte for byte, from both builds.
for build in old new; do
  mkdir -p "$work/$build"
  "${!build}" -t 2 "${args[@]}" -o "$work/$build" "$work/in" >/dev/null
done
diff -r "$work/old" "$work/new" >/dev/null || { echo "the builds write different files" >&2; exit 1; }

# run BUILD THREADS: one timed run, appended to $work/BUILD-THREADS.times.
run() {
  rm -f "$work/out"/*
  /usr/bin/time -f "%e %U %S %M %R" -a -o "$work/$1-$2.times" \
    "${!1}" -t "$2" "${args[@]}" -o "$work/out" "$work/in" >/dev/null
}

for threads in 2 4; do
  for _ in $(seq "$runs"); do
    run old "$threads"
    run new "$threads"
  done
done

echo "Workload: $count camera photos, 50 % Lanczos 3, JPEG quality 80, $(nproc) cores, $runs runs each"
printf '%-14s %8s %8s %8s %10s %10s\n' "build" "wall s" "user s" "sys s" "peak MiB" "faults"
for threads in 2 4; do
  for build in old new; do
    sort -n "$work/$build-$threads.times" | awk -v name="$build -t $threads" '
      { wall[NR] = $1; user += $2; sys += $3; if ($4 > peak) peak = $4; faults += $5 }
      END { printf "%-14s %8.2f %8.2f %8.2f %10.1f %10.0f\n", name, wall[int((NR + 1) / 2)],
                   user / NR, sys / NR, peak / 1024, faults / NR }'
  done
done
