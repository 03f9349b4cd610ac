#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, when one is missing.
# Idempotent and non-interactive: a no-op when everything is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config python3
  libsdl2-dev libsdl2-image-dev libreadline-dev libcli11-dev
  zlib1g-dev libzip-dev libattr1-dev libcurl4-openssl-dev libboost-dev libssl-dev openssl python3-aiohttp
  nanopb libnanopb-dev protobuf-compiler python3-protobuf
  libgtest-dev libgmock-dev libbenchmark-dev
  binutils-m68k-linux-gnu gcc-m68k-linux-gnu libc6-dev-m68k-cross
  binutils-arm-linux-gnueabi gcc-arm-linux-gnueabi libc6-dev-armel-cross
  qemu-user gdb-multiarch xvfb xauth xdotool x11-apps xclip iproute2 zip unzip tmux dosfstools mtools faketime
  clang libclang-rt-dev lld
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "bootstrap: installing ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q </dev/null
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
