#!/bin/sh
# A Slurm job array: each task makes one shard of the list.
#   sbatch --array=1-16 tools/examples/brisklume-slurm.sh /data/photos /data/small
#SBATCH --job-name=brisklume
#SBATCH --cpus-per-task=2
#SBATCH --mem=1G
#SBATCH --output=brisklume-%A_%a.out
set -eu
in=$1
out=$2
# brisklume-cli is taken from PATH, which sbatch passes on to the task.
# A task that is requeued after a failure carries on where it stopped. It
# exits 75 when its only skips may pass by themselves (memory, a full disk,
# an I/O error): a cluster with RequeueExit=75 in slurm.conf runs it again.
# A picture larger than --memory-limit is skipped for good (exit 1), so a
# picture that can never fit the task's --mem is not retried forever.
exec brisklume-cli --shard "${SLURM_ARRAY_TASK_ID}/${SLURM_ARRAY_TASK_COUNT}" \
  --skip-existing --keep-structure -t "${SLURM_CPUS_PER_TASK:-1}" --memory-limit 768M \
  --preset 1024x768 -f jpg -q 85 --shrink-only -o "$out" \
  --report "$out/report-${SLURM_ARRAY_TASK_ID}.jsonl" --report-format jsonl "$in"
