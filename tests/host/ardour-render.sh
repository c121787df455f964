#!/usr/bin/env bash
# Renders a stereo input through Morvane in a headless Ardour session and compares the
# result with morvane-render on the same input and settings.
#
#   ardour-render.sh LV2|VST3 BUNDLE RENDERER COMPARE WORK_DIR [PRESET [CHECKS] | --automation]
#
# Given the name of a factory preset, Ardour loads it by name as it inserts the plug-in,
# and the reference is morvane-render --preset NAME; the input's pitch checks are those of
# a low fourth and a high major third, or those in the file CHECKS.
#
# Ardour compensates the plug-in's latency, so its render must line up with the
# renderer's latency-compensated output to the sample.
set -euo pipefail
format="$1" bundle="$(realpath "$2")" renderer="$3" compare="$4" work="$5" preset="${6:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
checks="${7:-$here/test-input-checks}"
seconds=6

rm -rf "$work"
mkdir -p "$work/home"
# Ardour keeps its configuration and plug-in cache in the home folder; this one sees only
# the bundle this build made.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
export LV2_PATH="" VST3_PATH=""
ardour_lib=/usr/lib/ardour7

if [[ "$format" == VST3 ]]; then
  export VST3_PATH="$(dirname "$bundle")"
  # Ardour loads a VST3 only from its scan cache.
  LD_LIBRARY_PATH="$ardour_lib" "$ardour_lib/ardour-vst3-scanner" -q -f "$bundle"
  id="Morvane"
else
  export LV2_PATH="$(dirname "$bundle")"
  id="$(sed -n 's/^<\(.*\)>$/\1/p' "$bundle/manifest.ttl" | head -1)"
fi

# Settings other than every default, the same for the renderer and for Ardour's controls:
# an LV2 plug-in's properties in their own units, a VST3's parameters normalised to 0..1
# over their ranges (interval index / 11; dB from -60..12 or -24..24; mix / 100).
render_options=(--low-interval P4 --low-vol -6 --high-interval M3 --high-vol -3 --input -2 --mix 70 --output 1.5)
settings_lv2=("Low Interval=4" "Low Vol=-6" "High Interval=3" "High Vol=-3" "Input=-2" "Mix=70" "Output=1.5")
norm() { awk "BEGIN { printf \"%.9f\", $1 }"; }
settings_vst3=("Low Interval=$(norm 4/11)" "Low Vol=$(norm 54/72)" "High Interval=$(norm 3/11)" "High Vol=$(norm 57/72)"
  "Input=$(norm 22/48)" "Mix=$(norm 70/100)" "Output=$(norm 25.5/48)")
[[ "$format" == VST3 ]] && settings=("${settings_vst3[@]}") || settings=("${settings_lv2[@]}")
automation=""
if [[ "$preset" == --automation ]]; then
  # Output automated down 12 dB four seconds in, LV2 only: the port follows Ardour's
  # automation as it plays, so the render is the reference's level before and 12 dB under
  # it after.
  automation=yes preset=""
  settings+=("automate:Output=1.5@0,1.5@3.95,-10.5@4.0")
elif [[ -n "$preset" ]]; then
  render_options=(--preset "$preset")
  settings=("preset=$preset")
fi

lua() {
  # ardour7-lua's own chatter goes to the log; what the script prints is kept.
  ardour7-lua "$here/ardour-session.lua" "$@" >"$work/lua-$1.log" 2>&1 || {
    cat "$work/lua-$1.log"
    return 1
  }
  grep -E '^(control|preset|restored|automation|FAILED)' "$work/lua-$1.log" || true
}

session="$work/session"
lua setup "$session" "$seconds" "$format" "$id" "${settings[@]}"

# The take on "In" becomes the input, as long as the take.
takes=("$session"/interchange/*/audiofiles/Take1_In-1%L.wav)
left="${takes[0]}" right="${takes[0]%\%L.wav}%R.wav"
bash "$here/make-test-input.sh" "$work/input.wav" "$(soxi -s "$left" 2>/dev/null)"
sox "$work/input.wav" -b 32 -e floating-point "$left" remix 1
sox "$work/input.wav" -b 32 -e floating-point "$right" remix 2

lua render "$session" "$seconds.2"
outs=("$session"/interchange/*/audiofiles/Take*_Out-1%L.wav)
sox -M "${outs[0]}" "${outs[0]%\%L.wav}%R.wav" -b 32 -e floating-point "$work/ardour.wav" 2>/dev/null

"$renderer" "$work/input.wav" "$work/reference.wav" --float --quiet --block-size 1024 "${render_options[@]}" \
  2> >(grep -v '^RubberBand: ' >&2)
if [[ -n "$automation" ]]; then
  # The level of each channel over the noise, in dB, before the automation moves and after
  # (a steady tone's level hangs on where the stretchers' grid meets it; the noise's does not).
  level() { sox "$1" -n remix "$2" trim "$3" "$4" stats 2>&1 | awk '/^RMS lev dB/ { print $4 }'; }
  failed=0
  for ch in 1 2; do
    for stretch in "2.7 1.1:0" "4.2 1.5:-12"; do
      read -r from length <<<"${stretch%:*}"
      want="${stretch#*:}"
      got="$(awk -v a="$(level "$work/ardour.wav" "$ch" "$from" "$length")" \
        -v r="$(level "$work/reference.wav" "$ch" "$from" "$length")" 'BEGIN { printf "%.2f", a - r }')"
      echo "channel $ch from $from s: $got dB against the reference (automation says $want dB)"
      awk -v g="$got" -v w="$want" 'BEGIN { d = g - w; exit !(d < 0.3 && d > -0.3) }' || failed=1
    done
  done
  exit "$failed"
fi
"$compare" "$work/reference.wav" "$work/ardour.wav" --lag 0 --input "$work/input.wav" $(cat "$checks")
