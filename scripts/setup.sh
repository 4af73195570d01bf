#!/usr/bin/env bash
# Installs every Debian package vistrel needs to build and test, when missing.
# Does nothing when all are present.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libeigen3-dev libstb-dev nlohmann-json3-dev libsimde-dev libopenh264-dev
  libssl-dev
  g++-aarch64-linux-gnu qemu-user
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Node.js runs the module's end-to-end tests; its headers build the addon.
if ! command -v node >/dev/null 2>&1; then
  missing+=(nodejs)
fi
if [ ! -f /usr/include/node/node_api.h ]; then
  missing+=(libnode-dev)
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
