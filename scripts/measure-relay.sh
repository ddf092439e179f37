#!/bin/sh
# Measures the relay with real programs: CPU per pusher at about 6 Mbit/s and the delay
# from the publisher's first packet to the first media at each target.
# Usage: scripts/measure-relay.sh [build folder, default "build"]
set -eu
build="${1:-build}"
cmake --build "$build" --target e2e_tests lumar-receiver relay_holder
exec "$build/tests/e2e_tests" --gtest_also_run_disabled_tests \
    --gtest_filter='RelayE2E.DISABLED_MeasurePusherCostAndDelay'
