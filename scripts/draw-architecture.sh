#!/usr/bin/env bash
# Redraws docs/architecture/data-flow.png from its committed Graphviz source.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bash "$MORVANE_ROOT/scripts/install-deps.sh" docs
dot -Tpng -Gdpi=110 "$MORVANE_ROOT/docs/architecture/data-flow.dot" -o "$MORVANE_ROOT/docs/architecture/data-flow.png"
echo "Wrote $MORVANE_ROOT/docs/architecture/data-flow.png"
