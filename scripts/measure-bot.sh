#!/bin/sh
# Measures the agent program against the loopback fakes: its memory (resident and
# private) idle in shared mode before pairing and polling with its own bot, and the time
# from an update reaching Telegram to the bot's answer. Runs the agent in a private mount
# namespace, so it needs root; not beside the e2e tests (the settings page's fixed port).
# Usage: scripts/measure-bot.sh [build folder, default "build"]
set -eu
build="${1:-build}"
cmake --build "$build" --target agent measure_bot
exec "$build/tests/measure_bot"
