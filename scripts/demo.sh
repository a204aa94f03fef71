#!/usr/bin/env bash
# Main job on a fresh Debian machine: build, then run `nimbic demo`: the
# client/server protocol end to end on loopback (an echo server of the
# protocol's server side and the library's processor in one process, requests
# over TCP and UDP under the session key, under a per-command key and in
# clear, a time-out against a port that never answers, and a packet the
# server pushes, answered by an echo handler); then show the protocol's own
# lines from the library's log with `nimbic log`.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${NIMBIC_BUILD_DIR:-$root/build}
# Only the tool and the library; scripts/test.sh builds the rest. (In Ninja
# "nimbic" names the tool's file, so the library goes by its own.)
"$root/scripts/build.sh" --target nimbic_tool --target libnimbic.so "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
XDG_DATA_HOME="$data" "$build/nimbic" demo
log="$data/Corvid/ZTSSO/SSOLogs/nimbic.tsl"
echo
echo "--- the protocol's lines in $log"
"$build/nimbic" log --tag MsgCenter --tag NetWork.CSComm.Pck --tag Perf.Summary.Protocol --tag CSProtocol "$log"
