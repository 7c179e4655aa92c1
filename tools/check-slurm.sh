#!/usr/bin/env bash
# Proves the Slurm job array example on a real scheduler: starts a one-node
# Slurm cluster on this machine (Debian's slurm-wlm and munge, the daemons as
# root on localhost, everything in a temporary folder), and then
#
#  1. submits tools/examples/brisklume-slurm.sh as a 4-task array over a
#     picture tree, kills one task with SIGKILL once it has written a few
#     results, requeues it (scontrol requeue), waits for the array, and checks
#     that the results are those of one plain run, byte for byte;
#  2. submits a packing run while another run holds the package's lock: it
#     exits 75, Slurm requeues it (RequeueExit=75), and once the lock is let
#     go the second attempt packs.
#
# It cleans up whatever happens: jobs cancelled, daemons stopped, the
# temporary folder removed. It prints its time and PASS or FAIL, and exits
# non-zero on failure. Needs root (slurmd runs jobs as their users).
#
#   tools/check-slurm.sh        (BRISKLUME_CLI: the CLI to use; default
#                                build/cli/brisklume-cli, built when missing)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
started=$SECONDS

if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=BRISKLUME_CLI,PATH "$0" "$@"
fi
# slurmd reads the machine from /sys and wants a cgroup file system at
# /sys/fs/cgroup even when it tracks processes without one; a chroot may
# have neither. The check then runs in a mount namespace of its own, with
# sysfs and an empty tmpfs there, which go away with it.
if ! mountpoint -q /sys/fs/cgroup; then
  if [ -z "${BRISKLUME_SLURM_NAMESPACE:-}" ]; then
    exec env BRISKLUME_SLURM_NAMESPACE=1 unshare --mount --propagation private "$0" "$@"
  fi
  mountpoint -q /sys || mount -t sysfs sysfs /sys
  mount -t tmpfs -o mode=755 cgroup /sys/fs/cgroup
  # The cgroup v1 layout it then looks for: a hierarchy of no controller.
  mkdir /sys/fs/cgroup/systemd
  mount -t cgroup -o none,name=systemd cgroup /sys/fs/cgroup/systemd
fi
for tool in munged slurmctld slurmd sbatch scontrol scancel squeue sinfo flock; do
  command -v "$tool" >/dev/null || {
    echo "check-slurm: $tool is missing (tools/install-deps.sh installs slurm-wlm and munge)"
    echo "check-slurm: FAIL"
    exit 1
  }
done

cli="${BRISKLUME_CLI:-$root/build/cli/brisklume-cli}"
if [ ! -x "$cli" ]; then
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  [ -f "$root/build/CMakeCache.txt" ] ||
    cmake -S "$root" -B "$root/build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$root/build" --target brisklume-cli
fi
cli="$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")"

work="$(mktemp -d /tmp/brisklume-slurm.XXXXXX)"
chmod 755 "$work"
pids=()   # the daemons, in the order they were started
jobs=()   # the jobs submitted

say() { printf 'check-slurm: %s\n' "$*"; }

# Shows what the cluster said, for a failure's diagnosis.
show_logs() {
  local log
  for log in "$work"/log/*; do
    [ -s "$log" ] || continue
    echo "---- ${log#"$work"/} (last lines)"
    tail -n 25 "$log"
  done
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  if [ "${#jobs[@]}" -gt 0 ]; then
    scancel "${jobs[@]}" 2>/dev/null || true
    for _ in $(seq 50); do
      [ -z "$(squeue -h -j "$(IFS=,; echo "${jobs[*]}")" 2>/dev/null)" ] && break
      sleep 0.2
    done
  fi
  local i pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid="${pids[$i]}"
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [ "$status" -ne 0 ] && show_logs
  rm -rf "$work"
  local took=$((SECONDS - started))
  if [ "$status" -eq 0 ]; then
    say "PASS in ${took} s"
  else
    say "FAIL after ${took} s"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
  say "$*"
  exit 1
}

# Polls `condition` (a command) every fifth of a second for up to `seconds`.
wait_for() {
  local what="$1" seconds="$2"
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "gave up waiting for $what after $seconds s"
    sleep 0.2
  done
}

# A TCP port nothing listens on now.
free_port() {
  local port
  for _ in $(seq 100); do
    port=$((20000 + RANDOM % 20000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  fail "no free port found"
}

# ---- munge: a key of its own, a socket in the work folder --------------------------

mkdir -p "$work/munge" "$work/log" "$work/state" "$work/spool" "$work/run"
chmod 700 "$work/munge"
dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$work/munge/munge.key"
socket="$work/munge/munge.socket"
munged --foreground --force --key-file="$work/munge/munge.key" --socket="$socket" \
  --pid-file="$work/munge/munged.pid" --seed-file="$work/munge/munged.seed" \
  --log-file="$work/log/munged.log" >>"$work/log/munged.out" 2>&1 &
pids+=($!)
wait_for "munged's socket" 20 test -S "$socket"

# ---- slurm.conf -------------------------------------------------------------------------

node="$(hostname -s)"
# The node as slurmd finds it (CPUs, sockets, cores, memory); RealMemory a
# little below what it found, so that the node is never refused for it and
# the example's --mem fits.
hardware="$(slurmd -C | head -1)"
found_mb="$(sed -n 's/.*RealMemory=\([0-9]*\).*/\1/p' <<<"$hardware")"
cpus="$(sed -n 's/.*CPUs=\([0-9]*\).*/\1/p' <<<"$hardware")"
hardware="$(sed -e "s/^NodeName=[^ ]*/NodeName=$node/" \
  -e "s/RealMemory=[0-9]*/RealMemory=$((found_mb * 9 / 10))/" <<<"$hardware")"
[ "$((found_mb * 9 / 10))" -ge 1024 ] || fail "the node has too little memory for --mem=1G"

export SLURM_CONF="$work/slurm.conf"
cat >"$SLURM_CONF" <<EOF
ClusterName=brisklume-check
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
# A requeued job waits for the credentials of its last run to expire.
AuthInfo=socket=$socket,cred_expire=10
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/run/slurmctld.pid
SlurmdPidFile=$work/run/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
MailProg=/bin/true
ReturnToService=2
SchedulerParameters=sched_interval=2
RequeueExit=75
$hardware NodeAddr=127.0.0.1 State=UNKNOWN
PartitionName=check Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF

slurmctld -D -i -f "$SLURM_CONF" >>"$work/log/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -N "$node" -f "$SLURM_CONF" >>"$work/log/slurmd.out" 2>&1 &
pids+=($!)
node_idle() { [ "$(sinfo -h -n "$node" -o %T 2>/dev/null)" = idle ]; }
wait_for "the node to be idle" 60 node_idle
say "cluster up: $node, $cpus CPUs, ${found_mb} MB (in $((SECONDS - started)) s)"

# ---- The picture tree and one plain run ----------------------------------------------

corpus="$root/../shared/corpus/photos"
photos=("$root"/samples/*.jpg)
[ -d "$corpus" ] && photos+=("$corpus"/*.jpg)
in="$work/photos"
for set in $(seq 1 8); do
  mkdir -p "$in/set$set/more"
  for photo in "${photos[@]}"; do
    cp "$photo" "$in/set$set/"
    cp "$photo" "$in/set$set/more/copy-$(basename "$photo")"
  done
done
count="$(find "$in" -type f | wc -l)"

# What each task of the example does, as one run without shards.
plain_start=$SECONDS
mkdir -p "$work/plain"
"$cli" --keep-structure -t "$cpus" --preset 1024x768 -f jpg -q 85 --shrink-only \
  -o "$work/plain" "$in" >/dev/null
say "$count pictures; one plain run took $((SECONDS - plain_start)) s"

# ---- 1. The array: one task killed mid-way and requeued ------------------------------

out="$work/array"
mkdir -p "$out" "$work/jobs"
job="$(PATH="$(dirname "$cli"):$PATH" sbatch --parsable --array=1-4 --cpus-per-task=1 \
  --chdir="$work/jobs" "$root/tools/examples/brisklume-slurm.sh" "$in" "$out")"
job="${job%%;*}"
jobs+=("$job")
say "submitted the array as job $job"

task_state() { scontrol show job "${job}_$1" 2>/dev/null | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p' | head -1; }
lines_of() { [ -f "$out/report-$1.jsonl" ] && wc -l <"$out/report-$1.jsonl" || echo 0; }
# Task 2 has written a few results and is not done.
midway() { [ "$(task_state 2)" = RUNNING ] && [ "$(lines_of 2)" -ge 3 ]; }
wait_for "task 2 to be under way" 120 midway
scancel --batch --signal=KILL "${job}_2"
say "killed task 2 after $(lines_of 2) of its pictures"
task_ended() { case "$(task_state 2)" in FAILED | CANCELLED | COMPLETED) true ;; *) false ;; esac; }
wait_for "task 2 to end" 60 task_ended
[ "$(task_state 2)" != COMPLETED ] || fail "task 2 finished before it was killed; make the tree larger"
scontrol requeue "${job}_2"
say "requeued task 2"

array_done() { [ -z "$(squeue -h -j "$job" 2>/dev/null)" ]; }
wait_for "the array to finish" 300 array_done
for task in 1 2 3 4; do
  state="$(scontrol show job "${job}_$task" | tr ' ' '\n' | grep -E '^(JobState|ExitCode|Restarts)=' | tr '\n' ' ')"
  say "task $task: $state"
  case "$state" in *JobState=COMPLETED*ExitCode=0:0*) ;; *) fail "task $task did not complete" ;; esac
done
grep -q '"status":"exists"' "$out/report-2.jsonl" ||
  fail "the requeued task made everything again instead of carrying on"

# The same files, byte for byte (the tasks' reports aside).
(cd "$work/plain" && find . -type f | sort) >"$work/plain.list"
(cd "$out" && find . -type f ! -name 'report-*.jsonl' | sort) >"$work/array.list"
diff "$work/plain.list" "$work/array.list" >/dev/null ||
  fail "the array's files differ from the plain run's: $(diff "$work/plain.list" "$work/array.list" | head -5)"
while read -r file; do
  cmp -s "$work/plain/$file" "$out/$file" || fail "$file differs from the plain run's"
done <"$work/plain.list"
say "the array's $(wc -l <"$work/plain.list") results equal the plain run's byte for byte"

# ---- 2. Exit 75 requeued: a package whose lock another run holds -----------------------

pack="$work/pack"
mkdir -p "$pack"
# Held here as another run would hold it (platform/FileUtils.h, FileLock).
exec 9>"$pack/.all.zip.lock"
flock 9
job="$(sbatch --parsable --requeue --open-mode=append --output="$pack/job.out" \
  --wrap="exec '$cli' -t 1 --preset 320x240 -f jpg --zip '$pack/all.zip' '$in/set1'")"
job="${job%%;*}"
jobs+=("$job")
restarts() { scontrol show job "$job" 2>/dev/null | sed -n 's/.*Restarts=\([0-9]*\).*/\1/p'; }
requeued() { [ "$(restarts)" -ge 1 ] 2>/dev/null; }
wait_for "the packing job to be requeued" 120 requeued
exec 9>&-
job_done() { [ -z "$(squeue -h -j "$job" 2>/dev/null)" ]; }
wait_for "the packing job to finish" 120 job_done
state="$(scontrol show job "$job" | tr ' ' '\n' | grep -E '^(JobState|ExitCode|Restarts)=' | tr '\n' ' ')"
say "packing job: $state"
case "$state" in *JobState=COMPLETED*ExitCode=0:0*) ;; *) fail "the requeued packing job did not complete" ;; esac
grep -q "Another run is packing into" "$pack/job.out" || fail "the first attempt did not meet the lock"
grep -q "JobId=$job WEXITSTATUS 75" "$work/log/slurmctld.log" || fail "the first attempt did not exit 75"
[ -s "$pack/all.zip" ] || fail "no package after the requeue"
say "a run refused by a held lock exited 75, was requeued by Slurm and packed"
