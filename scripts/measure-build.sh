#!/usr/bin/env bash
# Times a clean build of everything (the agent, the launcher, the tools and every test
# program) in a fresh build folder with the compiler cache switched off, so the figure is
# what a newcomer's first build costs on this machine. The processor time beside it shows
# how fast the cores were at the time: the same build takes more of it on a busy host.
# Usage: scripts/measure-build.sh [extra cmake options, e.g. -DLUMAR_UNITY_BUILD=OFF]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
cmake -S "$here" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
TIMEFORMAT="%0R %0U %0S"
{ time CCACHE_DISABLE=1 cmake --build "$out" >/dev/null; } 2>"$out/timing"
read -r wall user system < <(tail -1 "$out/timing")
units=$(grep -c '^build [^:]*\.o: CXX' "$out/build.ninja" || true)
echo "clean build: $wall s on $(nproc) cores, $units translation units" \
     "(processor time $user s user, $system s system)"
