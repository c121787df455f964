# Shared by the scripts: where things are built, and how.
MORVANE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
MORVANE_BUILD_DIR="${MORVANE_BUILD_DIR:-$MORVANE_ROOT/build/release}"
MORVANE_JOBS="${MORVANE_JOBS:-$(nproc)}"
# The tree the tests, the benchmarks and the screenshots share: Release, with the tests
# and the benchmarks.
MORVANE_TEST_BUILD_DIR="${MORVANE_TEST_BUILD_DIR:-$MORVANE_ROOT/build/test}"
# The main job's tree (also the package's): Release, without the tests and the benchmarks,
# and without ccache, which the main job does not install (on a machine that has it, a
# cold build would only fill its cache).
MORVANE_MAIN_JOB_SETTINGS=(-DCMAKE_BUILD_TYPE=Release -DMORVANE_BUILD_TESTS=OFF -DMORVANE_BUILD_BENCH=OFF
  -DMORVANE_USE_CCACHE=OFF)

# Builds a configured tree (all of it, or the targets given); ninja's per-file progress
# lines are dropped, errors and warnings stay, and a failed build fails the script
# (pipefail).
morvane_build() {
  local dir="$1"; shift
  local targets=()
  [[ $# -gt 0 ]] && targets=(--target "$@")
  cmake --build "$dir" --parallel "$MORVANE_JOBS" "${targets[@]}" | { grep -vE '^\[[0-9]+/[0-9]+\] |^ninja: ' || true; }
}

# Configures the shared test tree; builds nothing.
morvane_configure_test_tree() {
  cmake -S "$MORVANE_ROOT" -B "$MORVANE_TEST_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DMORVANE_BUILD_TESTS=ON -DMORVANE_BUILD_BENCH=ON >/dev/null
}

# Configures a tree with the given cache settings and builds all of it.
morvane_configure_and_build() {
  local dir="$1"; shift
  cmake -S "$MORVANE_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  morvane_build "$dir"
}
