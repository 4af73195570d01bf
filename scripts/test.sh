#!/usr/bin/env bash
# Sets up the machine, builds vistrel for the host and for AArch64, and runs every
# test: the C++ tests natively and under qemu-aarch64, then the module's JS tests.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
status=0

build_and_test() {
  local preset=$1
  echo "=== ${preset}: configure and build"
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}" -j "${jobs}"
  echo "=== ${preset}: tests"
  ctest --preset "${preset}" -j "${jobs}" || status=1
}

build_and_test host
build_and_test aarch64

# JS tests run against the addons of the host build (build/host/*.node).
for dir in tests/js tests/bridge/js tests/demo; do
  if compgen -G "${dir}/*.test.js" >/dev/null; then
    echo "=== host: JS tests in ${dir}"
    node --test "${dir}/" || status=1
  fi
done

exit ${status}
