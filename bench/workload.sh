# Shared by the whole-batch benchmarks (sourced, not run): the workload of
# camera photos and the timing of one job.

# bench_setup [PHOTO_FOLDER]: the program under test ($cli, built when
# missing), the photos ($photos, by default the corpus beside the checkout)
# and the number of runs per job ($runs). Needs $root.
bench_setup() {
  local build="${BRISKLUME_BUILD_DIR:-$root/build}"
  photos="${1:-$root/../shared/corpus/photos}"
  cli="$build/cli/brisklume-cli"
  runs=3
  [ -x "$cli" ] || "$root/tools/build.sh"
}

# make_workload PHOTO_FOLDER: a scratch folder ($work) with in/ holding every
# photo twice and an empty out/; sets $work and $count, removed at exit.
make_workload() {
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/in" "$work/out"
  local f name
  for f in "$1"/*.jpg; do
    name="$(basename "$f" .jpg)"
    cp "$f" "$work/in/${name}_1.jpg"
    cp "$f" "$work/in/${name}_2.jpg"
  done
  count=$(ls "$work/in" | wc -l)
}

# job NAME COMMAND: a script in $work that runs COMMAND from $work, so that
# GNU time measures it with all its children.
job() {
  local name="$1"; shift
  printf '#!/usr/bin/env bash\nset -e\ncd "%s"\n%s\n' "$work" "$*" > "$work/$name.sh"
  chmod +x "$work/$name.sh"
}

# measure NAME: runs job NAME $runs times on an empty out/, checks that it
# wrote every picture, and prints "median_wall median_cpu peak_kib".
measure() {
  local walls=() cpus=() peak=0 wall user sys kib
  for _ in $(seq "$runs"); do
    rm -f "$work/out"/*
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$work/$1.sh" >/dev/null 2>&1 ||
      { echo "$1 failed" >&2; tail -1 "$work/time" >&2; exit 1; }
    [ "$(ls "$work/out" | wc -l)" -eq "$count" ] || { echo "$1 wrote no full set" >&2; exit 1; }
    read -r wall user sys kib < "$work/time"
    walls+=("$wall")
    cpus+=("$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')")
    [ "$kib" -gt "$peak" ] && peak=$kib
  done
  local mid=$(( (runs + 1) / 2 ))
  echo "$(printf '%s\n' "${walls[@]}" | sort -n | sed -n "${mid}p") $(printf '%s\n' "${cpus[@]}" | sort -n | sed -n "${mid}p") $peak"
}
