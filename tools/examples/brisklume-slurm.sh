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
# A task that is requeued after a failure carries on where it stopped.
exec brisklume-cli --shard "${SLURM_ARRAY_TASK_ID}/${SLURM_ARRAY_TASK_COUNT}" \
  --skip-existing --keep-structure -t "${SLURM_CPUS_PER_TASK:-1}" \
  --preset 1024x768 -f jpg -q 85 --shrink-only -o "$out" \
  --report "$out/report-${SLURM_ARRAY_TASK_ID}.jsonl" --report-format jsonl "$in"
