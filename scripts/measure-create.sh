#!/bin/sh
# Measures the time from the press of "✅ Создать" to the creation report, with the
# bot's handlers and the real platform clients against the three platform fakes on
# loopback: all answering at once, and with YouTube taking 20 s. The fakes listen on
# port 443 of loopback addresses, so it needs root.
# Usage: scripts/measure-create.sh [build folder, default "build"]
set -eu
build="${1:-build}"
cmake --build "$build" --target measure_create
exec "$build/tests/measure_create"
