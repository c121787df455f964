#!/usr/bin/env bash
# The LV2 bundle passes the LV2 validator against the installed specifications.
set -euo pipefail
bundle="$1"
report="$(lv2_validate "$bundle"/*.ttl 2>&1)" || true
echo "$report" | grep -v '^Skipping file'
echo "$report" | grep -q '^Found 0 errors' || { echo "lv2_validate finds errors in $bundle"; exit 1; }
