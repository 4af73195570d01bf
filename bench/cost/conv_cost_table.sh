#!/usr/bin/env bash
# AArch64 cost of vistrel's convolutions, counted by armcost under qemu, as multiply-
# accumulates per instruction beside the targets, and beside OpenCV's DNN module (its
# arm64 build) doing the same work:
#   bench/cost/conv_cost_table.sh [PROBE, default build/aarch64/bench/cost/conv_cost]
# Build it first: cmake --preset aarch64 && cmake --build --preset aarch64 --target conv_cost
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
probe=${1:-$here/../../build/aarch64/bench/cost/conv_cost}
armcost=${ARMCOST:-$here/../../../shared/tools/armcost/armcost}
[ -x "$armcost" ] || armcost=/work/shared/tools/armcost/armcost
[ -x "$probe" ] || { echo "conv_cost_table: no probe $probe" >&2; exit 1; }
export QEMU_LD_PREFIX=/
all=$(qemu-aarch64 -L / "$probe" list)
cost() { "$armcost" --per 1 3 "$probe" "$1" | awk '{print $2}'; }

# name, direct multiply-accumulates of one forward, target MAC/instr
layers="winograd3x3_64_56 $((56 * 56 * 64 * 64 * 9)) 6.0
generic3x3_64_56 $((56 * 56 * 64 * 64 * 9)) 2.5
conv1x1_64to128_56 $((56 * 56 * 128 * 64)) 3.0
depthwise3x3_128_56 $((56 * 56 * 128 * 9)) 1.5
c3_3x3_3to16_160x120 $((160 * 120 * 16 * 3 * 9)) -
detector - -"

printf '%-22s %10s %12s %9s %7s %13s %9s %11s\n' work MACs "ours instr" MAC/instr target "OpenCV instr" MAC/instr ours/OpenCV
while read -r name macs target; do
  ours=$(cost "$name")
  cv=- cv_rate=- ratio=- rate=-
  if echo "$all" | grep -qx "opencv_$name"; then
    cv=$(cost "opencv_$name")
    ratio=$(awk -v a="$ours" -v b="$cv" 'BEGIN { printf "%.2f", a / b }')
  fi
  if [ "$macs" != - ]; then
    rate=$(awk -v m="$macs" -v i="$ours" 'BEGIN { printf "%.2f", m / i }')
    [ "$cv" != - ] && cv_rate=$(awk -v m="$macs" -v i="$cv" 'BEGIN { printf "%.2f", m / i }')
  fi
  printf '%-22s %10s %12s %9s %7s %13s %9s %11s\n' "$name" "$macs" "$ours" "$rate" "$target" "$cv" "$cv_rate" "$ratio"
done <<< "$layers"
echo "(detector: instructions per forward of the whole network)"
