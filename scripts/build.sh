#!/usr/bin/env bash
# Configures and builds one build folder: build.sh [--target T]... DIR [cmake options...]
# With no --target every target is built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
targets=()
while [[ ${1:-} == --target ]]; do
  targets+=(--target "$2")
  shift 2
done
dir=$1
shift
jobs=${NIMBIC_JOBS:-$(nproc)}
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j "$jobs" "${targets[@]}"
