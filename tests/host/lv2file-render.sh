#!/usr/bin/env bash
# Renders a file through Morvane hosted by lv2file, Debian's command-line LV2 host, which
# gives a plug-in no feature at all (no URID map, no options, no block length) and sets
# nothing but control ports, and compares the render with morvane-render on the same input
# and settings:
#
#   lv2file-render.sh LV2_BUNDLE RENDERER COMPARE WORK_DIR CASE
#
# CASE is what the render sets, and how:
#   ports      the intervals, the volumes, the gains and the mix by their ports' symbols
#              (-p loInterval:4 ...), in lv2file blocks of 4096, longer than the plug-in's own
#   key        C major by the key and scale ports, a sixth below and a third above: on the
#              tones the scale's minor third above E4 where the knob alone says major
#   sidechain  MIDI on Sidechain by its port, a band's F major chord in the file's third and
#              fourth channels connected to the sidechain's ports (-c 3:audio_in_3 ...)
#   live       the Live engine by its port, the mix at 0 %: latency 0, the output the input
#              times the two gains, sample for sample
#   preset     the factory preset "Four-Part Chord" by its name (-P), on the sung-like note
#
# lv2file does not compensate the plug-in's latency: the render lags the input by exactly the
# latency morvane-render's engine reports for the same settings.
set -euo pipefail
bundle="$(realpath "$1")" renderer="$2" compare="$3" work="$4" case="$5"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
seconds=6 rate=48000

rm -rf "$work"
mkdir -p "$work/home"
export HOME="$work/home" LV2_PATH="$(dirname "$bundle")"
uri="$(sed -n 's/^<\(.*\)>$/\1/p' "$bundle/manifest.ttl" | head -1)"

# Every port lv2file can set is there by its parameter's symbol.
# (lv2file ends its listing with a failing status whatever it lists.)
lv2file -n "$uri" >"$work/ports.txt" 2>&1 || true
for symbol in loInterval loVol hiInterval hiVol input mix output key scale midi engine voice3On choir; do
  grep -q "^$symbol: " "$work/ports.txt" || { cat "$work/ports.txt"; echo "lv2file lists no port $symbol"; exit 1; }
done

played="$work/input.wav"
connect=(-c 1:audio_in_1 -c 2:audio_in_2)
lv2file_options=()
more_checks=()
checks="$here/test-input-checks"
case "$case" in
  ports)
    bash "$here/make-test-input.sh" "$work/input.wav" "$((seconds * rate))"
    render_options=(--low-interval P4 --low-vol -6 --high-interval M3 --high-vol -3 --input -2 --mix 70 --output 1.5)
    lv2file_options=(-b 4096 -p loInterval:4 -p loVol:-6 -p hiInterval:3 -p hiVol:-3 -p input:-2 -p mix:70
      -p output:1.5)
    ;;
  key)
    bash "$here/make-test-input.sh" "$work/input.wav" "$((seconds * rate))"
    render_options=(--key C --scale major --low-interval M6 --low-vol -4 --high-interval M3 --high-vol -3 --mix 50)
    lv2file_options=(-p key:1 -p scale:0 -p loInterval:8 -p loVol:-4 -p hiInterval:3 -p hiVol:-3 -p mix:50)
    checks="$here/test-input-checks-in-c-major"
    ;;
  sidechain)
    bash "$here/make-test-input.sh" "$work/input.wav" "$((seconds * rate))" vowel
    # F2, A3, C4 and F4 plucked together, mixed into both channels.
    sox -n -r "$rate" -c 4 -b 32 -e floating-point "$work/band-notes.wav" synth "$((seconds * rate))s" \
      pluck F2 pluck A3 pluck C4 pluck F4
    sox "$work/band-notes.wav" -b 32 -e floating-point "$work/band.wav" remix 1-4 1-4 gain -6
    sox -M "$work/input.wav" "$work/band.wav" -b 32 -e floating-point "$work/play.wav"
    played="$work/play.wav"
    connect+=(-c 3:audio_in_3 -c 4:audio_in_4)
    render_options=(--sidechain "$work/band.wav" --midi-mode sidechain --low-interval m3 --high-interval M3 --mix 70)
    lv2file_options=(-p midi:3 -p loInterval:2 -p hiInterval:3 -p mix:70)
    checks="$here/test-input-checks-band"
    ;;
  live)
    bash "$here/make-test-input.sh" "$work/input.wav" "$((seconds * rate))"
    render_options=(--engine live --mix 0 --input -2 --output 1.5)
    lv2file_options=(-p engine:1 -p mix:0 -p input:-2 -p output:1.5)
    # The gains' own rounding and their products', as in jalv-render.sh --live-dry.
    more_checks=(--input-gained -0.5 1e-6)
    checks="$here/test-input-checks-live-dry"
    ;;
  preset)
    bash "$here/make-test-input.sh" "$work/input.wav" "$((seconds * rate))" vowel
    render_options=(--preset "Four-Part Chord")
    lv2file_options=(-P "Four-Part Chord")
    checks="$here/test-input-checks-four-part-chord"
    ;;
  *)
    echo "lv2file-render.sh: no case $case"
    exit 2
    ;;
esac

"$renderer" "$work/input.wav" "$work/reference.wav" --float "${render_options[@]}" >"$work/render.log" \
  2> >(grep -v '^RubberBand: ' >&2)
cat "$work/render.log"
latency="$(sed -n 's/^  latency \([0-9][0-9]*\) samples .*/\1/p' "$work/render.log")"
[[ -n "$latency" ]] || { echo "morvane-render names no latency"; exit 1; }
[[ "$case" != live || "$latency" -eq 0 ]] || { echo "the Live engine reports a latency of $latency samples"; exit 1; }

echo "lv2file ${connect[*]} ${lv2file_options[*]}"
lv2file -i "$played" -o "$work/lv2file.wav" "${connect[@]}" "${lv2file_options[@]}" "$uri" >"$work/lv2file.log" 2>&1 \
  || { cat "$work/lv2file.log"; echo "lv2file failed"; exit 1; }
cat "$work/lv2file.log"
# lv2file writes a channel for each of the plug-in's outputs, as long as the input.
[[ "$(soxi -c "$work/lv2file.wav" 2>/dev/null)" -eq 2 ]] || { echo "lv2file did not write two channels"; exit 1; }

"$compare" "$work/reference.wav" "$work/lv2file.wav" --lag "$latency" --input "$work/input.wav" $(cat "$checks") \
  "${more_checks[@]}"
