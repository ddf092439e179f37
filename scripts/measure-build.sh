#!/bin/sh
# Times a clean build of everything (the agent, the launcher, the tools and every test
# program) in a fresh build folder with the compiler cache switched off, so the figure is
# what a newcomer's first build costs on this machine.
# Usage: scripts/measure-build.sh [extra cmake options, e.g. -DLUMAR_UNITY_BUILD=OFF]
set -eu
here="$(cd "$(dirname "$0")/.." && pwd)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
cmake -S "$here" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
start=$(date +%s)
CCACHE_DISABLE=1 cmake --build "$out" >/dev/null
end=$(date +%s)
units=$(grep -c '^build [^:]*\.o: CXX' "$out/build.ninja" || true)
echo "clean build: $((end - start)) s on $(nproc) cores, $units translation units"
