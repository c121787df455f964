#!/usr/bin/env bash
# The LV2 bundle passes the LV2 validator against the installed LV2 vocabularies, but for
# the one thing kept on purpose (cmake/FixLv2Bundle.cmake says why): the enumeration
# property on the nine choice parameters (the two intervals, the key, the scale, MIDI, the
# engine, the third and the fourth voice's switches and the choir).
# Any other error, or that one anywhere else, fails.
set -euo pipefail
bundle="$1"
report="$(lv2_validate "$bundle"/*.ttl 2>&1)" || true
echo "$report" | grep -v '^Skipping file'
# Each error is its message and the subject, predicate and object it is about.
unexpected="$(echo "$report" | awk '
  /^error:/ { message = $0; getline subject; getline predicate; getline object
              gsub(/^[ \t]+/, "", subject); gsub(/^[ \t]+/, "", predicate); gsub(/^[ \t]+/, "", object)
              if (message == "error: Subject not in domain <http://lv2plug.in/ns/lv2core#Port>" &&
                  subject ~ /:(loInterval|hiInterval|key|scale|midi|engine|voice3On|voice4On|choir)$/ &&
                  predicate == "http://lv2plug.in/ns/lv2core#portProperty" &&
                  object == "http://lv2plug.in/ns/lv2core#enumeration") { kept++ }
              else { print message " " subject " " predicate " " object } }
  END { if (kept != 9) print "expected the enumeration property on the nine choices, found it " kept + 0 " times" }')"
if [[ -n "$unexpected" ]]; then
  echo "lv2_validate does not pass $bundle as it should:"
  echo "$unexpected"
  exit 1
fi
