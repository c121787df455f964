#!/usr/bin/env bash
# The built plug-in bundles exist and the LV2 description gives the parameters their ports
# under the URI the binary was built with, and the plug-in a MIDI input.
set -euo pipefail
artefacts="$1"
uri="$2"
lv2="$artefacts/LV2/Morvane.lv2"
vst3="$artefacts/VST3/Morvane.vst3/Contents/x86_64-linux/Morvane.so"

test -f "$vst3" || { echo "missing $vst3"; exit 1; }
test -f "$lv2/libMorvane.so" || { echo "missing $lv2/libMorvane.so"; exit 1; }
grep -q "<$uri>" "$lv2/manifest.ttl" || { echo "manifest does not name $uri"; exit 1; }
strings "$lv2/libMorvane.so" | grep -F "$uri" >/dev/null || { echo "the LV2 binary does not carry $uri"; exit 1; }
for name in "Low Interval" "Low Vol" "High Interval" "High Vol" "Input" "Mix" "Output" "Key" "Scale" "MIDI" "Engine" \
  "Low Pan" "High Pan" "Humanize" "Low Character" "High Character"; do
  grep -q "lv2:name \"$name\"" "$lv2/dsp.ttl" || { echo "dsp.ttl lacks the port of parameter \"$name\""; exit 1; }
done
# A scale point's value is the plain index the port runs on, the choice's label its text.
scale_point() {
  grep -A1 "rdfs:label \"$1\" ;" "$lv2/dsp.ttl" | grep -E "rdf:value $2\.0\$" >/dev/null \
    || { echo "dsp.ttl: the $1 scale point is not at index $2"; exit 1; }
}
# P5 is 6 of the intervals; A is 10 of the keys, after Off and C to A♭; Dorian is 4 of the
# scales; Chord and Sidechain 2 and 3 of MIDI's modes.
scale_point P5 6
scale_point A 10
scale_point Dorian 4
scale_point Chord 2
scale_point Sidechain 3
# The band's two inputs, grouped as the sidechain after the main input's.
grep -A1 'plug:input_group_2' "$lv2/dsp.ttl" | grep -q 'pg:InputGroup' \
  && grep -A2 'plug:input_group_2$' "$lv2/dsp.ttl" | grep -q 'lv2:name "Sidechain"' \
  || { echo "dsp.ttl: no input group named Sidechain"; exit 1; }
for port in audio_in_3 audio_in_4; do
  grep -A2 "lv2:symbol \"$port\"" "$lv2/dsp.ttl" | grep -q 'pg:group plug:input_group_2' \
    || { echo "dsp.ttl: $port is not in the sidechain's group"; exit 1; }
done
# And the engine's, Studio the default at 0, Live at 1 and Voice at 2, kept from automation;
# the VST3 keeps it too, which the hosted bundle test checks.
awk '/lv2:symbol "engine" ;/ { engine = 1 } engine && /^\t\]/ { engine = 0 }
     engine && /lv2:default 0\.0 ;/ { d = 1 } engine && /lv2:maximum 2\.0 ;/ { m = 1 }
     engine && /pprop:notAutomatic/ { n = 1 }
     engine && /rdfs:label "Studio" ;/ { getline; if ($0 ~ /rdf:value 0\.0$/) s = 1 }
     engine && /rdfs:label "Live" ;/ { getline; if ($0 ~ /rdf:value 1\.0$/) l = 1 }
     engine && /rdfs:label "Voice" ;/ { getline; if ($0 ~ /rdf:value 2\.0$/) v = 1 }
     END { exit ! (d && m && n && s && l && v) }' "$lv2/dsp.ttl" \
  || { echo "dsp.ttl: the engine is not a choice of Studio (0, the default), Live (1) and Voice (2) kept from automation"; exit 1; }
# The keys come in through an input event port that takes MIDI.
awk '/a lv2:InputPort , atom:AtomPort/ { port = 1 } port && /midi:MidiEvent/ { found = 1 } /^\t\]/ { port = 0 }
     END { exit ! found }' "$lv2/dsp.ttl" || { echo "dsp.ttl: no input port takes MIDI"; exit 1; }
echo "bundles ok"
