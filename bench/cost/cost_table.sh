#!/usr/bin/env bash
# Prints the AArch64 instructions of each operation of a cost probe beside its peers:
#
#   bench/cost/cost_table.sh PROBE PIXELS [OPERATION...]
#
# PROBE is a cross-built probe program; PIXELS the output pixels of one operation (for the
# per-pixel column). Peer operations are the probe's operations named <peer>_<operation>.
# Without operations, every operation without a peer prefix is measured.
set -euo pipefail
probe=$1 pixels=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
armcost=${ARMCOST:-$here/../../../shared/tools/armcost/armcost}
[ -x "$armcost" ] || armcost=/work/shared/tools/armcost/armcost
[ -x "$armcost" ] || { echo "cost_table: armcost not found (set ARMCOST)" >&2; exit 1; }
# The probes link the peers' arm64 multiarch libraries: run them all on that one set.
export QEMU_LD_PREFIX=/

all=$(qemu-aarch64 -L / "$probe" list)
peer_prefixes="libyuv opencv libjpeg openssl openh264"
if [ $# -eq 0 ]; then
  set -- $(echo "$all" | grep -v -E "^($(echo $peer_prefixes | tr ' ' '|'))_")
fi

cost() { "$armcost" --per 2 6 "$probe" "$1" | awk '{print $2}'; }

printf '%-22s %14s %10s  %-28s %8s\n' operation instructions per-pixel "best peer" ratio
for op in "$@"; do
  ours=$(cost "$op")
  best="" best_n=""
  for p in $peer_prefixes; do
    if echo "$all" | grep -qx "${p}_${op}"; then
      n=$(cost "${p}_${op}")
      if [ -z "$best_n" ] || [ "$n" -lt "$best_n" ]; then best="$p $n"; best_n=$n; fi
    fi
  done
  ratio="-"
  [ -n "$best_n" ] && ratio=$(awk -v a="$ours" -v b="$best_n" 'BEGIN{printf "%.2f", a/b}')
  printf '%-22s %14d %10.2f  %-28s %8s\n' "$op" "$ours" \
    "$(awk -v a="$ours" -v p="$pixels" 'BEGIN{print a/p}')" "${best:--}" "$ratio"
done
