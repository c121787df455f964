#!/usr/bin/env bash
# Builds Morvane with its tests and benchmarks and runs the whole test suite.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bash "$MORVANE_ROOT/scripts/install-deps.sh"

dir="${MORVANE_TEST_BUILD_DIR:-$MORVANE_ROOT/build/test}"
echo "Building Morvane with tests in $dir ..."
morvane_configure_and_build "$dir" -DCMAKE_BUILD_TYPE=Release -DMORVANE_BUILD_TESTS=ON -DMORVANE_BUILD_BENCH=ON
ctest --test-dir "$dir" --output-on-failure --parallel "$MORVANE_JOBS" --timeout 900
