#!/usr/bin/env bash
# Installs every Debian package vistrel needs to build and test, when missing.
# Does nothing when all are present.
#
#   scripts/setup.sh                 packages for building and testing
#   scripts/setup.sh --bench-peers   also the peer libraries the benchmarks compare
#                                    against (OpenCV, libyuv, libjpeg-turbo; amd64 and
#                                    arm64 runtimes). The module never links them.
set -euo pipefail

bench_peers=0
for arg in "$@"; do
  case "$arg" in
    --bench-peers) bench_peers=1 ;;
    *) echo "setup: unknown option $arg" >&2; exit 2 ;;
  esac
done

packages=(
  cmake make g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libeigen3-dev libstb-dev nlohmann-json3-dev libsimde-dev libopenh264-dev
  libssl-dev
  g++-aarch64-linux-gnu qemu-user
  clang libclang-rt-14-dev
)
# arm64 libraries the cross build links, through Debian multiarch.
arm64_packages=(libopenh264-dev:arm64)
if [ ${bench_peers} -eq 1 ]; then
  packages+=(libopencv-dev libyuv-dev libjpeg62-turbo-dev)
  # Runtime packages only: imgcodecs pulls GDAL, after which apt removes the amd64
  # OpenCV development packages.
  arm64_packages+=(libopencv-core406:arm64 libopencv-imgproc406:arm64
    libopencv-dnn406:arm64 libyuv0:arm64 libjpeg62-turbo:arm64)
fi

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
# Node.js runs the module's end-to-end tests; its headers build the addon.
if ! command -v node >/dev/null 2>&1; then
  missing+=(nodejs)
fi
if [ ! -f /usr/include/node/node_api.h ]; then
  missing+=(libnode-dev)
fi
missing_arm64=()
for p in "${arm64_packages[@]}"; do
  installed "$p" || missing_arm64+=("$p")
done

if [ ${#missing[@]} -eq 0 ] && [ ${#missing_arm64[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing_arm64[@]} -ne 0 ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  echo "setup: adding the arm64 architecture"
  "${sudo_cmd[@]}" dpkg --add-architecture arm64
fi
"${sudo_cmd[@]}" apt-get update -qq
all=("${missing[@]}" "${missing_arm64[@]}")
# Refuse a plan that removes packages: some arm64 packages conflict with amd64
# development packages, and a silent removal breaks the host build.
if apt-get install -s --no-install-recommends "${all[@]}" | grep -q '^Remv'; then
  echo "setup: installing ${all[*]} would remove packages:" >&2
  apt-get install -s --no-install-recommends "${all[@]}" | grep '^Remv' >&2
  exit 1
fi
echo "setup: installing ${all[*]}"
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${all[@]}"
