#!/usr/bin/env bash
# Installs a build into a temporary prefix and builds the example consumer
# against it through find_package and through pkg-config, then runs both.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

cmake -S "$root/examples/consumer" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
XDG_DATA_HOME="$work/data" LD_LIBRARY_PATH="$prefix/lib" "$work/cmake-build/consumer"

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig:$prefix/lib/$(gcc -print-multiarch)/pkgconfig"
g++ -o "$work/consumer-pc" "$root/examples/consumer/main.cc" "$root/examples/consumer/networking.cc" "$root/examples/consumer/scheduling.cc" $(pkg-config --cflags --libs nimbic)
XDG_DATA_HOME="$work/data" LD_LIBRARY_PATH="$prefix/lib" "$work/consumer-pc"
echo "consumer: find_package and pkg-config builds ran"
