#!/usr/bin/env bash
# Drives the Standalone app as a person would, under a virtual X server: the pointer onto
# the Low Volume knob shows its read-out, a click on the read-out opens it, "-6" and
# Return set the parameter; the read-out and the state the app saves show -6 dB. The key's
# read-out takes a name the same way: "Db" saves the key of C sharp, and the MIDI
# selector's "chord" picks its Chord cell. The engine selector shows Studio at rest; "live"
# typed into its read-out picks Live, "voice" Voice, and a click on the Studio cell goes back,
# which is saved. The app here has no MIDI input, so the probe
# then draws the editor on the saved state with MIDI keys held through the processor, and
# the keys held and the notes heard must show in it. The view selector's Voices cell turns the
# middle to the voices: "L 40" typed into the Low Pan's read-out and "60" into Humanize's are
# saved too. Its Ensemble cell shows the four voices' strips, the third voice's faint until a
# click on its On cell brings it up; "-7" typed into its interval's read-out and the choir's
# "4" cell are saved, and the harmony view comes back with the low voice's knob in its place.
#
#   e2e-standalone.sh STANDALONE STATE_PROBE [SCREENSHOT_DIR]
#
# With SCREENSHOT_DIR the editor at rest, with the read-out showing, with keys held, on the
# voices view and on the ensemble view are kept there as editor.png, editor-readout.png,
# editor-midi.png, editor-voices.png and editor-ensemble.png.
set -euo pipefail
if [[ -z "${MORVANE_E2E_DISPLAY:-}" ]]; then
  export MORVANE_E2E_DISPLAY=1
  exec xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24 -nolisten tcp" bash "$0" "$@"
fi

app="$1"
probe="$2"
shots="${3:-}"
work="$(mktemp -d)"
app_pid=""
cleanup() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "e2e: $*" >&2; exit 1; }

# A home of its own: the app keeps its settings and saved state there.
export HOME="$work/home"
mkdir -p "$HOME"
"$app" >"$work/app.log" 2>&1 &
app_pid=$!

# Polled rather than waited for: a search can fail with an X error while the app is still
# making and unmaking its windows. As it starts, the app makes a first window and replaces
# it with another of the same name (seen as 0x200004, then 0x200006), so a window counts
# once it is shown and still the one shown a second later, with its geometry read.
window=""
geometry=""
shown() { xdotool search --onlyvisible --name '^Morvane$' 2>/dev/null | head -1 || true; }
for _ in $(seq 100); do
  window="$(shown)"
  if [[ -n "$window" ]]; then
    sleep 1
    if [[ "$(shown)" == "$window" ]] && geometry="$(xdotool getwindowgeometry --shell "$window" 2>/dev/null)"; then
      break
    fi
    geometry=""
  fi
  sleep 0.2
done
[[ -n "$geometry" ]] || fail "the window did not open (or did not stay)"
eval "$geometry"
# The editor fills the bottom of the window inside its one-pixel border; the title bar
# and any notice sit above it.
border=$(((WIDTH - 600) / 2))
ex=$((X + border))
ey=$((Y + HEIGHT - border - 700))

shot() { import -window root "$work/$1.png"; }
# "R G B" of one pixel of a screenshot, in editor coordinates.
pixel() {
  convert "$work/$1.png" -crop "1x1+$((ex + $2))+$((ey + $3))" +repage -depth 8 -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info:
}
# Mean brightness (0-255) of the read-out's place, and the width of the white text in it.
readout_place="63x20+$((ex + 182))+$((ey + 142))"
brightness() { convert "$work/$1.png" -crop "$readout_place" +repage -colorspace gray -format '%[fx:int(255*mean)]' info:; }
text_width() {
  convert "$work/$1.png" -crop "$readout_place" +repage -colorspace gray -threshold 85% \
    -bordercolor black -border 1 -format '%@' info: | sed -E 's/^([0-9]+)x.*/\1/'
}

# Takes screenshots until a check passes, for up to five seconds: the app draws when it
# gets to it, and a busy machine must not fail the test.
settle() {
  local name="$1"; shift
  for _ in $(seq 25); do
    shot "$name"
    "$@" && return 0
    sleep 0.2
  done
  return 1
}
readout_shown() { (( $(brightness "$1") < $(brightness rest) - 10 )); }
text_wider_than() { (( $(text_width "$1") > $2 )); }

# The knobs' orange, as the chosen cell of the MIDI selector has it too.
is_orange() { (( $1 > 200 && $2 > 90 && $2 < 140 && $3 < 40 )); }
# Light pixels (text) in a WxH+X+Y place of an editor-sized picture.
light_pixels() {
  convert "$1" -crop "$2" +repage -colorspace gray -threshold 75% -format '%[fx:int(mean*w*h+0.5)]' info:
}
# The selector's cells are 44 wide from x 22; this point of a cell is above its name.
selector_y=555
off_cell_x=44
chord_cell_x=132
held_keys_place="150x22+437+552"
# The engine selector's three cells are 44 wide from x 22, in the top left corner.
engine_y=47
studio_cell_x=40
live_cell_x=88
voice_cell_x=132
heard_notes_place="200x20+200+588"

shot rest
read -r r g b <<<"$(pixel rest 91 201)"
is_orange "$r" "$g" "$b" || fail "no orange knob where the Low Interval knob belongs ($r $g $b)"
read -r r g b <<<"$(pixel rest "$off_cell_x" "$selector_y")"
is_orange "$r" "$g" "$b" || fail "the MIDI selector does not show Off chosen ($r $g $b)"
engine_shows() {
  local r g b x chosen_x
  chosen_x="${2}_cell_x"
  for x in "$studio_cell_x" "$live_cell_x" "$voice_cell_x"; do
    read -r r g b <<<"$(pixel "$1" "$x" "$engine_y")"
    if [[ "$x" == "${!chosen_x}" ]]; then is_orange "$r" "$g" "$b" || return 1
    else ! is_orange "$r" "$g" "$b" || return 1; fi
  done
}
engine_shows rest studio || fail "the engine selector does not show Studio chosen"
[[ -n "$shots" ]] && convert "$work/rest.png" -crop "600x700+$ex+$ey" +repage "$shots/editor.png"

# Onto the Low Volume knob: its read-out appears above it.
xdotool mousemove $((ex + 213)) $((ey + 203))
settle hover readout_shown hover || fail "no read-out above the Low Volume knob"
before=$(text_width hover)
(( before > 20 )) || fail "the read-out shows no text"
[[ -n "$shots" ]] && convert "$work/hover.png" -crop "600x700+$ex+$ey" +repage "$shots/editor-readout.png"

# Clicks the read-out at editor point X Y and types TEXT into it, then Return.
type_into_readout() {
  xdotool mousemove $((ex + $1)) $((ey + $2))
  sleep 0.3
  xdotool click 1
  sleep 0.3
  xdotool type --delay 50 -- "$3"
  xdotool key Return
}

# Up into the read-out, click it, type.
type_into_readout 213 152 "-6"
# "-6.00 dB" is wider than "0.00 dB".
settle typed text_wider_than typed "$before" \
  || fail "the read-out did not change to the typed value ($before -> $(text_width typed) pixels)"
readout_shown typed || fail "the read-out is gone after typing"

# The Key knob, left of the dial, and a name typed into its read-out.
xdotool mousemove $((ex + 87)) $((ey + 446))
sleep 0.3
type_into_readout 87 395 "Db"
sleep 0.3

# The MIDI selector under the key: hovered rather than clicked (a click picks a cell),
# then its read-out takes the mode's name.
xdotool mousemove $((ex + 88)) $((ey + 563))
sleep 0.3
type_into_readout 88 532 "chord"
chord_chosen() {
  local r g b
  read -r r g b <<<"$(pixel "$1" "$chord_cell_x" "$selector_y")"
  is_orange "$r" "$g" "$b"
}
settle midi chord_chosen midi || fail "the MIDI selector does not show Chord chosen after 'chord' was typed"

# The engine selector: hovered, then "live" and "voice" typed into its read-out; then a click
# on the Studio cell.
xdotool mousemove $((ex + 88)) $((ey + 55))
sleep 0.3
type_into_readout 88 24 "live"
settle live engine_shows live live || fail "the engine selector does not show Live chosen after 'live' was typed"
xdotool mousemove $((ex + 88)) $((ey + 55))
sleep 0.3
type_into_readout 88 24 "voice"
settle voice engine_shows voice voice || fail "the engine selector does not show Voice chosen after 'voice' was typed"
xdotool mousemove $((ex + studio_cell_x)) $((ey + 55))
sleep 0.3
xdotool click 1
settle studio engine_shows studio studio || fail "a click on the Studio cell did not choose it"

# The view selector in the top right corner, three cells of 52 from x 422: its Voices cell shows
# the voices' card over the dial, the Low Pan knob where the key's was; a pan and Humanize typed
# into their read-outs.
view_y=47
harmony_cell_x=448
voices_cell_x=500
ensemble_cell_x=552
card_x=175
card_y=320
is_card() { (( $1 > 140 && $1 < 185 && $2 < 45 && $3 < 40 )); }
voices_shown() {
  local r g b
  read -r r g b <<<"$(pixel "$1" "$voices_cell_x" "$view_y")"
  is_orange "$r" "$g" "$b" || return 1
  read -r r g b <<<"$(pixel "$1" "$card_x" "$card_y")"
  is_card "$r" "$g" "$b" || return 1
  read -r r g b <<<"$(pixel "$1" 87 376)"
  is_orange "$r" "$g" "$b"
}
read -r r g b <<<"$(pixel studio "$card_x" "$card_y")"
! is_card "$r" "$g" "$b" || fail "the voices' card shows before the view was turned ($r $g $b)"
xdotool mousemove $((ex + voices_cell_x)) $((ey + view_y))
sleep 0.3
xdotool click 1
settle voices voices_shown voices || fail "the Voices cell did not show the voices' view (cell $(pixel voices "$voices_cell_x" "$view_y"), card $(pixel voices "$card_x" "$card_y"), knob $(pixel voices 87 376))"
xdotool mousemove $((ex + 87)) $((ey + 376))
sleep 0.3
type_into_readout 87 325 "L 40"
sleep 0.3
xdotool mousemove $((ex + 300)) $((ey + 433))
sleep 0.3
type_into_readout 300 358 "60"
sleep 0.3
xdotool mousemove $((ex + 590)) $((ey + 300))
sleep 0.5
shot voices-typed
[[ -n "$shots" ]] && convert "$work/voices-typed.png" -crop "600x700+$ex+$ey" +repage "$shots/editor-voices.png"

# The Ensemble cell: the card reaches up over the Low Interval knob's place, the high voice's
# interval knob stands in its strip, and the third voice's, off, is faint; a click on its On cell
# brings it up. Then "-7" typed into its interval's read-out and the choir's "4" cell clicked.
ensemble_card_x=60
ensemble_card_y=160
high_strip_knob_x=280
voice3_knob_x=400
strip_knob_y=224
voice3_on_x=422
switch_y=151
choir_four_x=242
choir_y=551
ensemble_shown() {
  local r g b
  read -r r g b <<<"$(pixel "$1" "$ensemble_cell_x" "$view_y")"
  is_orange "$r" "$g" "$b" || return 1
  read -r r g b <<<"$(pixel "$1" "$ensemble_card_x" "$ensemble_card_y")"
  is_card "$r" "$g" "$b" || return 1
  read -r r g b <<<"$(pixel "$1" "$high_strip_knob_x" "$strip_knob_y")"
  is_orange "$r" "$g" "$b"
}
voice3_up() {
  local r g b
  read -r r g b <<<"$(pixel "$1" "$voice3_knob_x" "$strip_knob_y")"
  is_orange "$r" "$g" "$b"
}
read -r r g b <<<"$(pixel voices-typed "$ensemble_card_x" "$ensemble_card_y")"
! is_card "$r" "$g" "$b" || fail "the ensemble's card shows on the voices view ($r $g $b)"
xdotool mousemove $((ex + ensemble_cell_x)) $((ey + view_y))
sleep 0.3
xdotool click 1
settle ensemble ensemble_shown ensemble || fail "the Ensemble cell did not show the ensemble view (cell $(pixel ensemble "$ensemble_cell_x" "$view_y"), card $(pixel ensemble "$ensemble_card_x" "$ensemble_card_y"), knob $(pixel ensemble "$high_strip_knob_x" "$strip_knob_y"))"
read -r r g b <<<"$(pixel ensemble "$voice3_knob_x" "$strip_knob_y")"
! is_orange "$r" "$g" "$b" || fail "the third voice, off, is not drawn faint ($r $g $b)"
xdotool mousemove $((ex + voice3_on_x)) $((ey + switch_y))
sleep 0.3
xdotool click 1
settle voice3-on voice3_up voice3-on || fail "the third voice stays faint after its On cell was clicked ($(pixel voice3-on "$voice3_knob_x" "$strip_knob_y"))"
xdotool mousemove $((ex + voice3_knob_x)) $((ey + strip_knob_y))
sleep 0.3
type_into_readout "$voice3_knob_x" 172 "-7"
sleep 0.3
xdotool mousemove $((ex + choir_four_x)) $((ey + choir_y))
sleep 0.3
xdotool click 1
xdotool mousemove $((ex + 590)) $((ey + 300))
sleep 0.5
shot ensemble-typed
ensemble_shown ensemble-typed && voice3_up ensemble-typed || fail "the ensemble view changed after typing"
[[ -n "$shots" ]] && convert "$work/ensemble-typed.png" -crop "600x700+$ex+$ey" +repage "$shots/editor-ensemble.png"

xdotool mousemove $((ex + harmony_cell_x)) $((ey + view_y))
sleep 0.3
xdotool click 1
harmony_shown() {
  local r g b
  read -r r g b <<<"$(pixel "$1" "$harmony_cell_x" "$view_y")"
  is_orange "$r" "$g" "$b" || return 1
  read -r r g b <<<"$(pixel "$1" "$card_x" "$card_y")"
  ! is_card "$r" "$g" "$b" || return 1
  read -r r g b <<<"$(pixel "$1" 91 201)"
  is_orange "$r" "$g" "$b"
}
settle harmony harmony_shown harmony || fail "the Harmony cell did not bring the harmony view back"

# Close with the window's own button, which saves the state, then read it back.
xdotool mousemove $((X + WIDTH - 17)) $((Y + 13))
sleep 0.2
xdotool click 1
for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "the app did not close"
app_pid=""

settings="$(find "$HOME" -name '*.settings' | head -1)"
[[ -n "$settings" ]] || fail "the app saved no settings"
values="$("$probe" "$settings")"
grep -x 'loVol=-6' <<<"$values" >/dev/null || fail "saved Low Volume is not -6 dB: $(tr '\n' ' ' <<<"$values")"
# The key parameter counts Off as 0, then C = 1: C sharp is 2.
grep -x 'key=2' <<<"$values" >/dev/null || fail "saved Key is not C sharp: $(tr '\n' ' ' <<<"$values")"
grep -x 'hiVol=0' <<<"$values" >/dev/null || fail "another parameter changed: $(tr '\n' ' ' <<<"$values")"
grep -x 'scale=0' <<<"$values" >/dev/null || fail "another parameter changed: $(tr '\n' ' ' <<<"$values")"
grep -x 'midi=2' <<<"$values" >/dev/null || fail "saved MIDI is not Chord: $(tr '\n' ' ' <<<"$values")"
grep -x 'engine=0' <<<"$values" >/dev/null || fail "saved engine is not Studio: $(tr '\n' ' ' <<<"$values")"
grep -x 'loPan=-40' <<<"$values" >/dev/null || fail "saved Low Pan is not L 40: $(tr '\n' ' ' <<<"$values")"
grep -x 'humanize=60' <<<"$values" >/dev/null || fail "saved Humanize is not 60 %: $(tr '\n' ' ' <<<"$values")"
grep -x 'voice3On=1' <<<"$values" >/dev/null || fail "saved Voice 3 is not On: $(tr '\n' ' ' <<<"$values")"
grep -x 'voice3Interval=-7' <<<"$values" >/dev/null || fail "saved Voice 3 Interval is not -7 st: $(tr '\n' ' ' <<<"$values")"
grep -x 'voice4On=0' <<<"$values" >/dev/null || fail "another parameter changed: $(tr '\n' ' ' <<<"$values")"
# The choir parameter counts its sizes from 0: four singers are 2.
grep -x 'choir=2' <<<"$values" >/dev/null || fail "saved Choir is not 4 singers: $(tr '\n' ' ' <<<"$values")"

# The editor on that state with C sharp, F and G sharp held over a G sharp heard: the
# chord cell chosen, the keys held written opposite it and the notes heard under the dial,
# where the app at rest, MIDI off, wrote nothing.
"$probe" --snapshot "$settings" "$work/midi.png" 56 61 65 68 || fail "the probe could not draw the editor"
read -r r g b <<<"$(convert "$work/midi.png" -crop "1x1+$chord_cell_x+$selector_y" +repage -depth 8 \
  -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info:)"
is_orange "$r" "$g" "$b" || fail "the editor on the saved state does not show Chord chosen ($r $g $b)"
convert "$work/rest.png" -crop "600x700+$ex+$ey" +repage "$work/rest-editor.png"
for place in "$held_keys_place" "$heard_notes_place"; do
  at_rest=$(light_pixels "$work/rest-editor.png" "$place")
  held=$(light_pixels "$work/midi.png" "$place")
  (( at_rest == 0 )) || fail "text at $place with MIDI off ($at_rest light pixels)"
  (( held > 60 )) || fail "no text at $place with keys held ($held light pixels)"
done
[[ -n "$shots" ]] && cp "$work/midi.png" "$shots/editor-midi.png"
echo "e2e: read-out shown, '-6' typed, Low Volume saved as -6 dB; 'Db' typed, Key saved as C sharp;" \
  "'chord' typed, MIDI saved as Chord; 'live' and 'voice' typed and Studio clicked, the engine saved as Studio;" \
  "the voices' view turned to, 'L 40' and '60' typed, Low Pan and Humanize saved;" \
  "the ensemble turned to, voice 3 faint, switched on and up, '-7' typed and 4 singers clicked, all saved;" \
  "the harmony view back; keys held and notes heard drawn"
