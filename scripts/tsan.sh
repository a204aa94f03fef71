#!/usr/bin/env bash
# Builds the test programs whose code runs on more than one thread with
# ThreadSanitizer and runs them; a reported race fails the run.
#   tsan.sh [DIR]    (DIR defaults to build-tsan)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-tsan}
jobs=${NIMBIC_JOBS:-$(nproc)}

# Loop, events and timers (platform), the lock-free name table (data), the
# logger, timers and the thread model,
# the lookup threads (net), the credential prompt (proxy), the scripted peer
# (csproto), the download worker and the cookie store (http). The tool's tests
# run the tool as separate processes and stay out, which keeps the stage
# within a few minutes on two cores.
programs=(platform_tests data_tests log_tests timer_tests net_tests proxy_tests csproto_tests http_tests)

# -O1 -g1 halves the build; the reports keep their inlined frames and lines.
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DNIMBIC_SANITIZE_THREAD=ON >/dev/null
cmake --build "$dir" -j "$jobs" --target "${programs[@]}"

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
# Only the programs above are built; ctest lists the others as <name>_NOT_BUILT.
ctest --test-dir "$dir" --output-on-failure -j "$jobs" -E '_NOT_BUILT$'
