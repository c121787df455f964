#!/usr/bin/env bash
# Builds Morvane with its tests and benchmarks and runs the whole test suite.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bash "$MORVANE_ROOT/scripts/install-deps.sh"

dir="${MORVANE_TEST_BUILD_DIR:-$MORVANE_ROOT/build/test}"
echo "Building Morvane with tests in $dir ..."
morvane_configure_and_build "$dir" -DCMAKE_BUILD_TYPE=Release -DMORVANE_BUILD_TESTS=ON -DMORVANE_BUILD_BENCH=ON
ctest --test-dir "$dir" --output-on-failure --parallel "$MORVANE_JOBS" --timeout 900

# The unit and editor tests again in a debug build, where JUCE checks its own rules
# (a look-and-feel deleted while in use, a leaked object) and a complaint fails the test.
debug_dir="${MORVANE_DEBUG_BUILD_DIR:-$MORVANE_ROOT/build/test-debug}"
echo "Building the unit and editor tests in debug in $debug_dir ..."
cmake -S "$MORVANE_ROOT" -B "$debug_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMORVANE_BUILD_TESTS=ON \
  -DMORVANE_BUILD_BENCH=OFF >/dev/null
morvane_build "$debug_dir" MorvaneTests MorvaneEditorTests
ctest --test-dir "$debug_dir" --output-on-failure --parallel "$MORVANE_JOBS" --timeout 900 -L '^(unit|gui)$'
