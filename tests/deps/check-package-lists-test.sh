#!/usr/bin/env bash
# The package lists' check (check-package-lists.sh) on copies of the lists and the scripts,
# against this tree's build, with a program called rubberband first on PATH that no
# package installed:
#   - with a script that names a program without running it (the docs' script greps the
#     data-flow picture's source for the word xdotool, which the docs group does not
#     bring), it passes;
#   - with faults put in the copies, it reports each of them: a build part without
#     librubberband-dev or with lv2-dev, which it does not use, test groups without
#     xdotool, a script that runs a program its groups do not bring, one that runs a
#     program no package has, and a group without the package of a program its script
#     runs; and it reports nothing about the words above;
#   - the packages outside the groups scripts/test.sh installs are treated as not
#     installed (read from their .debs) in the runs after the first, and with the
#     project's lists the verdict is the same.
#
#   check-package-lists-test.sh SOURCE_DIR TEST_TREE
set -euo pipefail
src="$(cd "$1" && pwd)"
tree="$(cd "$2" && pwd)"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "package lists' check: $*" >&2; failures=$((failures + 1)); }

mkdir -p "$work/bin"
printf '#!/bin/sh\necho "not a program of the lists" >&2\nexit 1\n' >"$work/bin/rubberband"
chmod +x "$work/bin/rubberband"
export PATH="$work/bin:$PATH"

# copy DIR: the lists and the scripts, with a line in the docs' script that names xdotool
# as an argument
copy() {
  mkdir -p "$1"
  cp -r "$src/scripts" "$src/tests" "$src/bench" "$1/"
  echo 'grep -c xdotool "$MORVANE_ROOT/docs/architecture/data-flow.dot" >/dev/null || true' \
    >>"$1/scripts/draw-architecture.sh"
}
# run DIR -> the check's messages in DIR.log; its exit status
run() { bash "$here/check-package-lists.sh" "$src" "$tree" "$1" >"$1.log" 2>&1; }
# Lines that name the words only named: none may be reported.
named_only='draw-architecture\.sh uses xdotool|[ (/]rubberband[),]|rubberband-cli'

copy "$work/clean"
if ! run "$work/clean"; then
  fail "fails on the project's own lists, with rubberband first on PATH and xdotool named in the docs' script:"
  sed 's/^/    /' "$work/clean.log" >&2
fi

# A machine that installed only what scripts/test.sh installs: the packages of the other
# groups that this one has installed are treated as absent, read from their .debs, and
# the verdict must not change. (On such a machine already, this run is the one above.)
installed() { dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null | grep -q '^.i'; }
mapfile -t test_side < <(bash "$src/scripts/install-deps.sh" --list build test-tree tests)
mapfile -t others < <(for g in $(bash "$src/scripts/install-deps.sh" --groups); do
  bash "$src/scripts/install-deps.sh" --list "$g"; done | sort -u | grep -vxF -f <(printf '%s\n' "${test_side[@]}"))
absent=()
for p in "${others[@]}"; do if installed "$p"; then absent+=("$p"); fi; done
export PACKAGE_LISTS_AS_IF_ABSENT="${absent[*]}"
if ((${#absent[@]})); then
  copy "$work/test-side"
  if ! run "$work/test-side"; then
    fail "fails with ${absent[*]} treated as not installed, as on a machine that ran only scripts/test.sh:"
    sed 's/^/    /' "$work/test-side.log" >&2
  fi
fi

# Each fault: the file changed, a Perl substitution on it, and the message it must bring.
faults=(
  "scripts/install-deps.sh|s/^  librubberband-dev\n//m|the main job's build uses librubberband-dev"
  "scripts/install-deps.sh|s/^  juce-modules-source\n/  juce-modules-source lv2-dev\n/m|build part: lv2-dev is not used by the main job's build"
  "scripts/install-deps.sh|s/ xdotool / /g|scripts/test.sh uses xdotool (xdotool, run at tests/e2e-standalone.sh"
  "scripts/install-deps.sh|s/ xdotool / /g|scripts/screenshots.sh uses xdotool"
  "scripts/draw-architecture.sh|s/\z/true \&\& (cd \/ \&\& sox --version) >\/dev\/null\n/|scripts/draw-architecture.sh uses sox (sox, run at scripts/draw-architecture.sh:"
  "scripts/package.sh|s/\z/morvane-no-such-program --help\n/|scripts/package.sh runs morvane-no-such-program (at scripts/package.sh:"
  # Reported as a program nothing provides, or, where graphviz is installed all the same, as
  # a package the group does not bring.
  "scripts/install-deps.sh|s/^  graphviz /  /m|scripts/draw-architecture.sh runs dot (at scripts/draw-architecture.sh:;;scripts/draw-architecture.sh uses graphviz (dot, run at scripts/draw-architecture.sh:"
)
copy "$work/faults"
declare -A changed
for f in "${faults[@]}"; do
  IFS='|' read -r file substitution _ <<<"$f"
  [[ -n "${changed[$file|$substitution]:-}" ]] && continue
  changed[$file|$substitution]=1
  before="$(cat "$work/faults/$file")"
  perl -0pi -e "$substitution" "$work/faults/$file"
  [[ "$(cat "$work/faults/$file")" != "$before" ]] || fail "the fault $substitution changes nothing in $file"
done
if run "$work/faults"; then
  fail "passes with the faults put in"
fi
# A message may be one of several, apart by ";;".
reported() {
  local alternative
  while IFS= read -r alternative; do
    grep -qF "package lists: $alternative" "$work/faults.log" && return 0
  done < <(sed 's/;;/\n/g' <<<"$1")
  return 1
}
for f in "${faults[@]}"; do
  IFS='|' read -r file substitution message <<<"$f"
  reported "$message" || fail "with $substitution in $file, no message '${message//;;/' or '}'"
done
if grep -E "$named_only" "$work/faults.log" >&2; then
  fail "reports the words above, which only name programs"
fi

if ((failures > 0)); then
  echo "package lists' check: $failures problem(s); its messages with the faults:" >&2
  sed 's/^/    /' "$work/faults.log" >&2
  exit 1
fi
echo "package lists' check: passes with rubberband first on PATH and a word that runs nothing," \
  "and with ${absent[*]:-nothing more} read from .debs;" \
  "reports each of ${#faults[@]} faults ($(($(grep -c '^package lists: ' "$work/faults.log") - 1)) messages)"
