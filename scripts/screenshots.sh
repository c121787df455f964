#!/usr/bin/env bash
# Refreshes the editor screenshots under docs/ from the running Standalone app, taken by
# the same end-to-end run the test suite makes.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bash "$MORVANE_ROOT/scripts/install-deps.sh" build test-tree screenshots
dir="$MORVANE_TEST_BUILD_DIR"
morvane_configure_test_tree
morvane_build "$dir" Morvane_Standalone morvane-state-probe
mkdir -p "$MORVANE_ROOT/docs"
bash "$MORVANE_ROOT/tests/e2e-standalone.sh" "$dir/Morvane_artefacts/Release/Standalone/Morvane" \
  "$dir/tests/morvane-state-probe" "$MORVANE_ROOT/docs"
echo "Screenshots in $MORVANE_ROOT/docs: editor.png, editor-readout.png, editor-midi.png, editor-voices.png, editor-ensemble.png"
