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

if compgen -G "tests/js/*.test.js" >/dev/null; then
  echo "=== host: JS tests"
  node --test tests/js/ || status=1
fi

exit ${status}
