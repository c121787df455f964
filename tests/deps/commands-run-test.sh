#!/usr/bin/env bash
# What commands-run.pl takes for the programs a script runs, on small scripts: the words
# in command position wherever bash puts one, and not the arguments, the text of
# messages, here-documents and comments, variables, paths, or the functions a script
# defines or sources.
#
#   commands-run-test.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

# Each case: a script, then "|", then the names it runs (in any order; builtins too, which
# the package lists' check leaves out itself).
cases=(
  'pkg-config --modversion rubberband
  | pkg-config'
  'echo "- Rubber Band $(pkg-config --modversion rubberband | head -1), not rubberband"
  | echo pkg-config head'
  'x=$(alpha one) beta --flag gamma >out 2>&1 <in
  | alpha beta'
  'alpha && beta || gamma; delta & eps | zeta |& eta
  | alpha beta gamma delta eps zeta eta'
  'if alpha x; then beta y; elif ! gamma z; then delta; else eps; fi
  | alpha beta gamma delta eps'
  'while alpha; do beta; done < <(gamma list) 2> >(delta -v >&2)
  | alpha beta gamma delta'
  'case "$1" in
     a | b) alpha arg ;;
     --opt) beta arg; gamma ;;
     *) delta ;;
   esac
   eps after
  | alpha beta gamma delta eps'
  '[[ -n "$(alpha)" && word == "$(beta)" || -f notrun ]] && gamma
  | alpha beta gamma'
  '(( $(alpha) > 1 )) && (beta word; (gamma)) && { delta; }
  | alpha beta gamma delta'
  'LC_ALL=C HOME="$x" alpha arg; list=(one "$(beta)" three); y=${z:-$(gamma)}; v=`delta`
  | alpha beta gamma delta'
  'exec xvfb-run --auto-servernum -s "-screen 0" alpha arg
  | exec xvfb-run alpha'
  'xargs -a list -r alpha -x; timeout -s KILL 5 beta arg; env -u A B=1 gamma; sudo -u root delta; nice -n 5 eps; nohup zeta
  | xargs alpha timeout beta env gamma sudo delta nice eps nohup zeta'
  'command -v alpha beta >/dev/null; command gamma arg
  | command alpha beta gamma'
  'for tool in alpha beta; do command -v "$tool" >/dev/null; done; for f in notrun; do cat "$f"; done
  | command alpha beta cat'
  'find . -name notrun -exec alpha {} \; -print; find . -exec sh -c '"'"'beta "$1" | gamma'"'"' sh {} +
  | find alpha sh beta gamma'
  'trap '"'"'alpha "$work"'"'"' EXIT; eval "beta arg"; eval "$dynamic"; trap - EXIT
  | trap alpha eval beta'
  'cat <<EOF
notrun arg
$(notrun either)
EOF
   cat <<-'"'"'END'"'"'
	notrun
	END
   alpha
  | cat alpha'
  'alpha arg # notrun
   # notrun either
   beta \
     --opt notrun \
     gamma
  | alpha beta'
  '"alpha" '"'"'arg'"'"'; "$prog" notrun; "$dir/notrun"; ./notrun; /usr/bin/notrun; echo "notrun; it'"'"'s text"
  | alpha echo'
  'called() { alpha; }
   function also_called { beta "$@"; }
   never_called() { notrun; }
   handed() { gamma; }
   called; also_called x; settle 5 handed
  | alpha beta settle gamma'
)

for c in "${cases[@]}"; do
  script="${c%|*}"
  want="$(tr ' ' '\n' <<<"${c##*|}" | grep -v '^$' | sort -u)"
  printf '%s\n' "$script" >"$work/case.sh"
  got="$(perl "$here/commands-run.pl" "$work/case.sh" | cut -f1 | sort -u)"
  if [[ "$got" != "$want" ]]; then
    echo "commands run: for" >&2
    sed 's/^/    /' "$work/case.sh" >&2
    echo "  expected: $(tr '\n' ' ' <<<"$want")" >&2
    echo "  found:    $(tr '\n' ' ' <<<"$got")" >&2
    failures=$((failures + 1))
  fi
done

# Functions of a sourced script, found by its file name among those given, and where each
# program is run.
mkdir -p "$work/lib"
printf '%s\n' 'helper() { alpha; }' 'unused() { notrun; }' 'beta at-source-time' >"$work/lib/helpers.sh"
printf '%s\n' '#!/usr/bin/env bash' 'source "$(dirname "$0")/lib/helpers.sh"' '' 'helper' 'gamma "$(delta)"' >"$work/main.sh"
got="$(cd "$work" && perl "$here/commands-run.pl" main.sh lib/helpers.sh | grep -vE '^(source|dirname)\b' | sort)"
want="$(printf '%s\t%s\n' alpha lib/helpers.sh:1 beta lib/helpers.sh:3 delta main.sh:5 gamma main.sh:5 | sort)"
if [[ "$got" != "$want" ]]; then
  printf 'commands run: through a sourced script, expected\n%s\nfound\n%s\n' "$want" "$got" >&2
  failures=$((failures + 1))
fi

if ((failures > 0)); then
  echo "commands run: $failures of $((${#cases[@]} + 1)) cases wrong" >&2
  exit 1
fi
echo "commands run: $((${#cases[@]} + 1)) cases, each script's programs found"
