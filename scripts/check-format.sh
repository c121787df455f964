#!/usr/bin/env bash
# Fails, naming the files, when a C++ file of ours is not formatted as .clang-format says
# (with Debian's clang-format, which install-deps.sh installs). `clang-format -i FILE`
# fixes one. Files are those git tracks or would track; JUCE's and the build's are not ours.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$MORVANE_ROOT"

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h')
else
  mapfile -t files < <(find src tools tests bench support -name '*.cpp' -o -name '*.h' | sort)
fi

unformatted=()
for f in "${files[@]}"; do
  [[ -f "$f" ]] || continue
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done

if [[ ${#unformatted[@]} -gt 0 ]]; then
  echo "Not formatted as .clang-format says (clang-format -i fixes them):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "${#files[@]} C++ files formatted as .clang-format says."
