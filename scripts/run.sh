#!/usr/bin/env bash
# The main job: sets up the machine, builds vistrel and runs the image benchmark
# on a 640 x 480 camera frame.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset host >/dev/null
cmake --build --preset host -j "$(nproc)"
exec build/host/bench/imaging_bench --benchmark_counters_tabular=true "$@"
