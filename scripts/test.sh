#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${NIMBIC_BUILD_DIR:-$root/build}
# -g1: line tables only, a quarter less compile time; failures and stacks keep their lines.
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DNIMBIC_BUILD_BENCH=ON
ctest --test-dir "$build" --output-on-failure -j "${NIMBIC_JOBS:-$(nproc)}"
