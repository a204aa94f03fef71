#!/usr/bin/env bash
# Main job on a fresh Debian machine: build, run a program that uses the
# library (it stores a settings bag as a document, hands it on as a
# write-protected view and as an SSO bag, codes a login request body with a
# command codec, sends it as a framed packet to a listener of its own over
# localhost and takes the echo, runs timers, idle callbacks and a worker thread on its
# message loop, logs its directories, memory use and regulated clock, and
# writes its log), then show both documents with
# `nimbic doc`, the body with `nimbic encode` and the log with `nimbic log`.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${NIMBIC_BUILD_DIR:-$root/build}
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
XDG_DATA_HOME="$data" "$build/nimbic_example" --doc="$data/settings.zd" --sso-doc="$data/sso-settings.zd" --body="$data/login.body" \
  /loglevel:4 /logbuf:1
echo "--- $data/settings.zd"
"$build/nimbic" doc decode "$data/settings.zd"
echo "--- $data/sso-settings.zd, as an SSO client reads it"
"$build/nimbic" doc decode --sso "$data/sso-settings.zd"
echo "--- $data/login.body: hex, CRC-32, hash text (as logged below)"
"$build/nimbic" encode hex "$data/login.body"
"$build/nimbic" encode crc32 "$data/login.body"
"$build/nimbic" encode hash "$data/login.body"
echo "--- $data/Corvid/ZTSSO/SSOLogs/nimbic_example.tsl"
"$build/nimbic" log "$data/Corvid/ZTSSO/SSOLogs/nimbic_example.tsl"
