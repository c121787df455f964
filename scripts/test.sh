#!/usr/bin/env bash
# Checks that every C++ file we wrote is formatted as .clang-format says, then builds
# Morvane with its tests and runs them all, four ways:
#   1. Release: every test (unit, editor, hosted bundles, the Standalone end to end);
#   2. Debug with AddressSanitizer and UndefinedBehaviorSanitizer: every test again, where
#      a memory error, undefined behaviour, a leak, a JUCE assertion or a leaked JUCE
#      object fails the test that caused it;
#   3. ThreadSanitizer: the tests that run host threads at once;
#   4. libFuzzer (clang): each fuzz target for about a minute (a fixed seed and number of
#      runs; MORVANE_FUZZ_SECONDS caps each, default 120) from its committed seed corpus.
# MORVANE_QUICK=1 stops after the first.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bash "$MORVANE_ROOT/scripts/install-deps.sh" build test-tree tests

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$MORVANE_ROOT/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

echo "== Formatting ..."
bash "$MORVANE_ROOT/scripts/check-format.sh"

dir="$MORVANE_TEST_BUILD_DIR"
echo "== Release: building Morvane with its tests in $dir ..."
morvane_configure_test_tree
morvane_build "$dir"
ctest --test-dir "$dir" --output-on-failure --parallel "$MORVANE_JOBS" --timeout 900

[[ "${MORVANE_QUICK:-0}" == 1 ]] && exit 0

asan_dir="$MORVANE_ROOT/build/asan"
echo "== Debug + AddressSanitizer + UndefinedBehaviorSanitizer in $asan_dir ..."
morvane_configure_and_build "$asan_dir" -DCMAKE_BUILD_TYPE=Debug -DMORVANE_SANITIZE=address,undefined \
  -DMORVANE_BUILD_TESTS=ON -DMORVANE_BUILD_BENCH=OFF
ctest --test-dir "$asan_dir" --output-on-failure --parallel "$MORVANE_JOBS" --timeout 900

tsan_dir="$MORVANE_ROOT/build/tsan"
echo "== ThreadSanitizer in $tsan_dir ..."
cmake -S "$MORVANE_ROOT" -B "$tsan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE_SANITIZE=thread \
  -DMORVANE_BUILD_TESTS=ON -DMORVANE_BUILD_BENCH=OFF >/dev/null
morvane_build "$tsan_dir" MorvaneTests
ctest --test-dir "$tsan_dir" --output-on-failure --timeout 900 -R '^Concurrency\.'

fuzz_dir="$MORVANE_ROOT/build/fuzz"
echo "== libFuzzer in $fuzz_dir ..."
CC=clang CXX=clang++ cmake -S "$MORVANE_ROOT" -B "$fuzz_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMORVANE_FUZZ=ON -DMORVANE_SANITIZE=address,undefined -DMORVANE_BUILD_TESTS=OFF -DMORVANE_BUILD_BENCH=OFF >/dev/null
morvane_build "$fuzz_dir" FuzzState FuzzTypedEntry FuzzHostCalls
bash "$MORVANE_ROOT/tests/fuzz/run.sh" "$fuzz_dir/tests/fuzz" "${MORVANE_FUZZ_SECONDS:-120}"
