#!/usr/bin/env bash
# Prints the AArch64 instructions per frame of a verification through the liveness
# controller and of each of its parts (intake, tracking, action check, colour
# flash, result assembly), over the same frames of the simulated user:
#
#   bench/cost/pipeline_cost.sh [PROBE]
#
# PROBE defaults to the cross build's pipeline_cost. Every figure is the
# difference of two runs of one and two passes over the part's frames, so the
# set-up (models, tracker, the recorded run) cancels out. The parts run side by
# side (PIPELINE_COST_JOBS at a time, default 3).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
probe=${1:-$here/../../build/aarch64/bench/cost/pipeline_cost}
armcost=${ARMCOST:-$here/../../../shared/tools/armcost/armcost}
[ -x "$armcost" ] || armcost=/work/shared/tools/armcost/armcost
[ -x "$armcost" ] || { echo "pipeline_cost: armcost not found (set ARMCOST)" >&2; exit 1; }
[ -x "$probe" ] || { echo "pipeline_cost: no probe at $probe (build the aarch64 preset's pipeline_cost)" >&2; exit 1; }
jobs=${PIPELINE_COST_JOBS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# part, calls of one pass, frames of one pass
qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib:/usr/lib/aarch64-linux-gnu \
  "$probe" cycles >"$work/out" 2>"$work/run"
cat "$work/run"
# The action check prints a line of its own per recorded frame: only the table counts.
grep -E '^[a-z_]+ [0-9]+ [0-9]+$' "$work/out" >"$work/cycles"

while read -r part calls frames; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  "$armcost" --per "$calls" $((2 * calls)) "$probe" "$part" | awk '{print $2}' >"$work/$part" &
done <"$work/cycles"
wait

printf '%-16s %7s %16s %16s\n' part frames instructions per-frame
while read -r part calls frames; do
  per_call=$(cat "$work/$part")
  [ -n "$per_call" ] || { echo "pipeline_cost: no count for $part" >&2; exit 1; }
  total=$((per_call * calls))
  printf '%-16s %7d %16d %16d\n' "$part" "$frames" "$total" $((total / frames))
  echo "$part $frames $total" >>"$work/table"
done <"$work/cycles"
# Steady state of a tracked frame: intake, tracking, and the check of its stage
# (the action and flash frames together).
awk '{f[$1]=$2; t[$1]=$3}
     END {
       check = (t["action_check"] + t["flash_check"]) / (f["action_check"] + f["flash_check"])
       steady = t["intake"] / f["intake"] + t["tracking"] / f["tracking"] + check
       printf "tracked frame, steady state: %.0f instructions (intake %.0f, tracking %.0f, checks %.0f)\n",
              steady, t["intake"] / f["intake"], t["tracking"] / f["tracking"], check
       printf "result assembly, once a run: %.0f instructions\n", t["result_assembly"]
     }' "$work/table"
