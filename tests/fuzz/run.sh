#!/usr/bin/env bash
# Runs each fuzz target from a copy of its committed seed corpus (the corpus in the tree
# stays as committed): a fixed seed and a fixed number of runs, about a minute each on
# this project's 2-core machine, so that a run is repeatable; SECONDS caps each target. A crash, a leak, a hang of more
# than ten seconds or undefined behaviour fails the run and leaves the input that caused
# it in build/fuzz-findings, ready to become a regression case in the ordinary tests.
#
#   run.sh FUZZ_BIN_DIR SECONDS
set -euo pipefail
bin="$1"
seconds="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
findings="$here/../../build/fuzz-findings"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$findings"

status=0
for entry in FuzzState:state:90000 FuzzTypedEntry:typed:35000 FuzzHostCalls:host:1800; do
  IFS=: read -r target corpus runs <<<"$entry"
  cp -r "$here/corpus/$corpus" "$work/$corpus"
  log="$work/$target.log"
  if "$bin/$target" -seed=1 -runs="$runs" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
       -artifact_prefix="$findings/$target-" "$work/$corpus" >"$log" 2>&1; then
    echo "$target: $(grep -E '^Done [0-9]+ runs' "$log" || echo 'done'), nothing found"
  else
    status=1
    echo "$target: FOUND A FAULT" >&2
    grep -vE '^RubberBand: ' "$log" | grep -E 'ERROR|SUMMARY|runtime error|#[0-9]+ |Test unit written' | head -40 >&2
  fi
done
# A fuzzer explores differently from one build to the next, so a new finding is not tied to
# the change under test; CI reports it (and keeps the input) without failing the landing
# when MORVANE_FUZZ_FINDINGS_FAIL=0.
if [[ "$status" != 0 && "${MORVANE_FUZZ_FINDINGS_FAIL:-1}" == 0 ]]; then
  echo "fuzzing found faults (inputs in $findings); reported, not failing this run" >&2
  exit 0
fi
exit "$status"
