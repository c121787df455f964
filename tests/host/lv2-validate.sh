#!/usr/bin/env bash
# The LV2 bundle passes the LV2 validator against the installed LV2 vocabularies with no
# error at all, and declares what a host that knows only ports needs: every parameter an
# input control port, the nine choices (the two intervals, the key, the scale, MIDI, the
# engine, the third and the fourth voice's switches and the choir) enumerations of their
# choices, the engine kept from automation, the sidechain's ports optional and marked as a
# sidechain, and no feature required of the host.
set -euo pipefail
bundle="$1"
report="$(lv2_validate "$bundle"/*.ttl 2>&1)" || true
echo "$report" | grep -v '^Skipping file'
failures=0
fail() { echo "lv2-validate: $*"; failures=$((failures + 1)); }
grep -q '^error:' <<<"$report" && fail "the validator reports errors"
grep -q 'Found 0 errors' <<<"$report" || fail "the validator did not finish"

# The ports as records, one a line: each block between the "] , [" of dsp.ttl's port list,
# its lines joined by spaces.
ports="$(awk '/^\tlv2:port \[/ { inside = 1; record = ""; next }
              inside && /^\t\] , \[$/ { print record; record = ""; next }
              inside && /^\t\] ;$/ { print record; inside = 0; next }
              inside { gsub(/^[ \t]+/, ""); record = record " " $0 }' "$bundle/dsp.ttl")"
symbols_with() { grep -F -- "$1" <<<"$ports" | sed -n 's/.*lv2:symbol "\([A-Za-z0-9_]*\)".*/\1/p' | sort | tr '\n' ' '; }
controls="$(grep -F 'a lv2:InputPort , lv2:ControlPort' <<<"$ports" | wc -l)"
# freeWheeling and enabled, then the 28 parameters
[[ "$controls" -eq 30 ]] || fail "expected 30 input control ports, found $controls"
enumerations="$(symbols_with 'lv2:enumeration')"
[[ "$enumerations" == "choir engine hiInterval key loInterval midi scale voice3On voice4On " ]] \
  || fail "the enumerations are: $enumerations"
not_automatic="$(symbols_with 'pprop:notAutomatic')"
[[ "$not_automatic" == "engine " ]] || fail "kept from automation: $not_automatic"
sidechain="$(symbols_with 'lv2:isSideChain , lv2:connectionOptional')"
[[ "$sidechain" == "audio_in_3 audio_in_4 " ]] || fail "the sidechain's ports: $sidechain"
grep -q 'lv2:requiredFeature' "$bundle/dsp.ttl" && fail "the plug-in requires a feature of the host"
grep -q 'patch:writable' "$bundle/dsp.ttl" && fail "the parameters are also patch properties: a host would show each twice"
[[ $failures -eq 0 ]] || exit 1
echo "lv2-validate: no error, $controls input control ports, enumerations: $enumerations"
