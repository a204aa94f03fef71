#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${NIMBIC_BUILD_DIR:-$root/build}
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMBIC_BUILD_BENCH=ON
ctest --test-dir "$build" --output-on-failure -j "${NIMBIC_JOBS:-$(nproc)}"
