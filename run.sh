#!/usr/bin/env bash
# Installs what is missing, builds the agent and runs it in the foreground.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target agent launcher lumar-receiver
exec ./build/bin/agent "$@"
