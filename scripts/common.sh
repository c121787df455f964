# Shared by the scripts: where things are built, and how.
MORVANE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
MORVANE_BUILD_DIR="${MORVANE_BUILD_DIR:-$MORVANE_ROOT/build/release}"
MORVANE_JOBS="${MORVANE_JOBS:-$(nproc)}"

# Builds a configured tree (all of it, or the targets given); ninja's per-file progress
# lines are dropped, errors and warnings stay, and a failed build fails the script
# (pipefail).
morvane_build() {
  local dir="$1"; shift
  local targets=()
  [[ $# -gt 0 ]] && targets=(--target "$@")
  cmake --build "$dir" --parallel "$MORVANE_JOBS" "${targets[@]}" | { grep -vE '^\[[0-9]+/[0-9]+\] |^ninja: ' || true; }
}

# Configures a tree with the given cache settings and builds all of it.
morvane_configure_and_build() {
  local dir="$1"; shift
  cmake -S "$MORVANE_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  morvane_build "$dir"
}
