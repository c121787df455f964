#!/usr/bin/env bash
# Redraws the pictures in docs/architecture/ from their committed Graphviz sources.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bash "$MORVANE_ROOT/scripts/install-deps.sh" docs
for picture in layers data-flow shifter-life; do
  dot -Tpng -Gdpi=110 "$MORVANE_ROOT/docs/architecture/$picture.dot" -o "$MORVANE_ROOT/docs/architecture/$picture.png"
  echo "Wrote $MORVANE_ROOT/docs/architecture/$picture.png"
done
