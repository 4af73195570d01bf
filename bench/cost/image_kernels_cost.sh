#!/usr/bin/env bash
# AArch64 instructions of the ARM device's image kernels on a 640 x 480 frame beside
# OpenCV's arm64 build (one thread), from the cross-built probe:
#
#   cmake --preset aarch64 && cmake --build --preset aarch64 --target image_kernels_cost
#   bench/cost/image_kernels_cost.sh [build/aarch64/bench/cost/image_kernels_cost]
#
# Per-pixel figures count output pixels; the ratio is ours / OpenCV's.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
probe=${1:-$here/../../build/aarch64/bench/cost/image_kernels_cost}
[ -x "$probe" ] || { echo "image_kernels_cost: build the probe first ($probe)" >&2; exit 1; }
first=1
while read -r op pixels; do
  if [ $first = 1 ]; then
    "$here/cost_table.sh" "$probe" "$pixels" "$op"
    first=0
  else
    "$here/cost_table.sh" "$probe" "$pixels" "$op" | tail -n +2
  fi
done <<'OPS'
resize_bgr_160x120 19200
resize_bgr_320x240 76800
warp_gray_112x112 12544
nv21_to_bgr 307200
OPS
