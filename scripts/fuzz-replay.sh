#!/usr/bin/env bash
# Replays every fuzz target over its committed corpus: fuzz-replay.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
status=0
for src in "$root"/fuzz/*_fuzzer.cc; do
  [ -e "$src" ] || continue
  name=$(basename "$src" .cc)
  corpus="$root/fuzz/${name%_fuzzer}"
  if [ ! -d "$corpus" ]; then
    echo "fuzz: $name has no corpus folder $corpus" >&2
    status=1
    continue
  fi
  echo "fuzz: $name over $(find "$corpus" -type f | wc -l) inputs"
  "$build/fuzz/$name" -runs=0 "$corpus" >/dev/null 2>"$build/$name.replay.log" || {
    echo "fuzz: $name failed" >&2
    tail -40 "$build/$name.replay.log" >&2
    status=1
  }
done
exit $status
