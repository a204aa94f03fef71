#!/usr/bin/env bash
# Builds the benchmark programs in Release and runs them: every one, or only
# those named (data or data_bench). Flags after -- go to each program, e.g.
#   scripts/bench.sh data -- --benchmark_min_time=0.05
# Prints each program's table, then all ratio lines together.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${NIMBIC_BENCH_DIR:-$root/build-bench}
jobs=${NIMBIC_JOBS:-$(nproc)}
"$root/scripts/install-deps.sh"

names=()
flags=()
while [ $# -gt 0 ]; do
  if [ "$1" = -- ]; then
    shift
    flags=("$@")
    break
  fi
  names+=("${1%_bench}_bench")
  shift
done
if [ ${#names[@]} -eq 0 ]; then
  for src in "$root"/bench/*_bench.cc; do names+=("$(basename "$src" .cc)"); done
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBIC_BUILD_BENCH=ON \
  -DNIMBIC_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${names[@]}"

for name in "${names[@]}"; do
  echo "== $name"
  "$build/bench/$name" "${flags[@]}" | tee "$build/bench/$name.out"
done
echo "== ratios (ours / theirs in time; below 1 means ours is faster)"
# The console reporter colours its table; a ratio line may follow a colour code.
for name in "${names[@]}"; do
  sed 's/\x1b\[[0-9;]*m//g' "$build/bench/$name.out" | grep '^ratio ' || true
done
