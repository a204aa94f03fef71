#!/usr/bin/env bash
# Main job on a fresh Debian machine: build, run a program that uses the
# library (and so writes its log), then decode that log with `nimbic log`.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${NIMBIC_BUILD_DIR:-$root/build}
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
XDG_DATA_HOME="$data" "$build/nimbic_example" /loglevel:4 /logbuf:1
echo "--- $data/Corvid/ZTSSO/SSOLogs/nimbic_example.tsl"
"$build/nimbic" log "$data/Corvid/ZTSSO/SSOLogs/nimbic_example.tsl"
