#!/usr/bin/env bash
# Installs the Debian packages the build, tests, benchmarks and fuzzers need.
# Idempotent: does nothing when everything is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  g++ libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  locales
  nlohmann-json3-dev
  libmsgpack-cxx-dev libprotobuf-dev protobuf-compiler
  libssl-dev zlib1g-dev
  libasio-dev
  tinyproxy squid dante-server microsocks
  nginx curl libcurl4-openssl-dev
  libpugixml-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "installing: ${missing[*]}"
SUDO=
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
