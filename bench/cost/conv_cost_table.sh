#!/usr/bin/env bash
# AArch64 cost of vistrel's convolutions, counted by armcost under qemu, beside the
# targets and OpenCV's DNN module (arm64 build) doing the same work.
#   bench/cost/conv_cost_table.sh [build dir, default build/aarch64]
# Needs the aarch64 build (cmake --preset aarch64; cmake --build --preset aarch64
# --target conv_cost_probe conv_cost_probe_opencv).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/aarch64}
armcost=${ARMCOST:-/work/shared/tools/armcost/armcost}
probe=$build/bench/cost/conv_cost_probe
cvprobe=$build/bench/cost/conv_cost_probe_opencv
[ -x "$probe" ] || { echo "no $probe: build the aarch64 target conv_cost_probe first" >&2; exit 1; }

per() {  # instructions of one run: armcost over 1 and 3 runs
  "$armcost" --per 1 3 "$@" | sed -n 's/^instructions-per-iteration //p'
}
macs() { qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib "$probe" macs "$1" 0; }

declare -A target=([winograd3x3_64_56]=6.0 [generic3x3_64_56]=2.5 [conv1x1_64to128_56]=3.0
                   [depthwise3x3_128_56]=1.5 [c3_3x3_3to16_160x120]=-)
printf '%-22s %12s %12s %9s %7s %12s %9s %11s\n' work MACs "ours instr" MAC/instr target "OpenCV instr" MAC/instr ours/OpenCV
for layer in winograd3x3_64_56 generic3x3_64_56 conv1x1_64to128_56 depthwise3x3_128_56 c3_3x3_3to16_160x120 detector; do
  ours=$(per "$probe" ours "$layer")
  cv=-
  [ -x "$cvprobe" ] && cv=$(QEMU_LD_PREFIX=/ per "$cvprobe" opencv "$layer" || echo -)
  if [ "$layer" = detector ]; then
    m=- ; ours_rate=- ; cv_rate=- ; t="instr/forward"
  else
    m=$(macs "$layer")
    ours_rate=$(awk -v m="$m" -v i="$ours" 'BEGIN { printf "%.2f", m / i }')
    cv_rate=-
    [ "$cv" != - ] && cv_rate=$(awk -v m="$m" -v i="$cv" 'BEGIN { printf "%.2f", m / i }')
    t=${target[$layer]}
  fi
  ratio=-
  [ "$cv" != - ] && ratio=$(awk -v a="$ours" -v b="$cv" 'BEGIN { printf "%.2f", a / b }')
  printf '%-22s %12s %12s %9s %7s %12s %9s %11s\n' "$layer" "$m" "$ours" "$ours_rate" "$t" "$cv" "$cv_rate" "$ratio"
done
