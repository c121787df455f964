#!/usr/bin/env bash
# The parts of docs/performance.md on harmony in a key and from a keyboard, from what
# morvane-pitch-bench, `morvane-bench --note-changes` and `morvane-bench --keyboard` wrote into
# a bench folder (their tables, pitch.md, note-changes.md and keyboard.md, and their figures,
# *.tsv). scripts/bench.sh sources it; run on its own,
#   bash scripts/bench-key-page.sh headlines|section FOLDER
# prints the headline lines or the section from a folder of those programs' output.

# The Headlines section's lines on harmony in a key.
morvane_key_headlines() {
  local work="$1"
  local onset accuracy share clicks gaps alignment
  onset=$(awk -F'\t' '{for (i=4;i<=6;i+=2) if ($i>w) w=$i; m+=$7} END {printf "%.1f ms%s", w, (m>0 ? sprintf(", %d never reported", m) : "")}' "$work/pitch-onset.tsv")
  accuracy=$(awk -F'\t' 'NR==1 || $3<l {l=$3} END {printf "%.2f %%", l}' "$work/pitch-accuracy.tsv")
  share=$(awk -F'\t' '100*$3/$4 > s {s=100*$3/$4; r=$1} END {printf "%.1f %% (at %s Hz)", s, r}' "$work/pitch-cpu.tsv")
  clicks=$(awk -F'\t' '!($2 in w) || $5>w[$2] {w[$2]=$5} $2=="glide" && $6>h {h=$6}
    END {printf "%+.1f dB gliding in a key, %+.1f dB restarting at each note with the key off (the held notes themselves: up to %+.1f dB)", w["glide"], w["restart"], h}' "$work/note-changes.tsv")
  gaps=$(awk -F'\t' '!($2 in g) || $8>g[$2] {g[$2]=$8} END {printf "%d ms gliding, %d ms restarting", g["glide"], g["restart"]}' "$work/note-changes.tsv")
  alignment=$(awk -F'\t' '{d=$8<0?-$8:$8; if (d>m) m=d; k=$9<0?-$9:$9; if (k>s) s=k; b=$10<0?-$10:$10; if (b>w) w=b}
    NR==1 || $4<c {c=$4} END {printf "%.3f ms from the envelopes (target 2 ms; with the key off and no change at all they spread by up to %.3f ms), %d samples from the waveform against a bare stretcher through the same changes; at least %d note changes heard in each run", m, s, w, c}' "$work/key-alignment.tsv")
  echo "- Pitch tracker, notes above 100 Hz at 44.1 to 96 kHz: a new note reported within $onset of its onset (target 30 ms); held notes given the right note: at least $accuracy (target 98 %); its CPU at most $share of a stereo instance's with the defaults (target 5 %)"
  echo "- A note change in a key, worst 10 ms above 5 kHz over the held notes: $clicks; the voice falls silent around a change for up to $gaps"
  echo "- A voice's delay after 200 note changes in a key, against a fixed interval's: within $alignment"
}

# The headline line on harmony from a keyboard, from `morvane-bench --keyboard`'s keyboard.tsv.
morvane_keyboard_headlines() {
  local work="$1"
  awk -F'\t' '{if (!($2 in w) || $5>w[$2]) w[$2]=$5; if (!($2 in c) || $7>c[$2]) c[$2]=$7}
    END {printf "- Harmony from a keyboard, from the key in the dry path'"'"'s time: a voice starting sings the key'"'"'s note within %.0f ms, one gliding within %.0f ms, one stopping is silent within %.0f ms; worst 10 ms above 5 kHz over the held note: %+.1f dB (start), %+.1f dB (glide), %+.1f dB (stop)\n", w["start"], w["glide"], w["stop"], c["start"], c["glide"], c["stop"]}' "$work/keyboard.tsv"
}

# Harmony from a keyboard: its table under an introduction.
morvane_keyboard_section() {
  local work="$1"
  echo "## Harmony from a keyboard"
  echo
  echo "With MIDI on, a voice starts or stops by a fade of about 10 ms that begins a latency after the"
  echo "key, where the voice sings what was sung at the key, and moves to another key by a glide of its"
  echo "stretcher, without a restart. \`morvane-bench --keyboard\` measures how long after a key the voice"
  echo "sings its note, and what a start, a glide and a stop do to the sound, with the note-change"
  echo "table's click measure."
  cat "$work/keyboard.md"
}

# The section itself: the two programs' tables under an introduction.
morvane_key_section() {
  local work="$1"
  echo "## Harmony in a key"
  echo
  echo "With a key set, a pitch tracker follows the note heard in the summed input, and at each change of"
  echo "note the playing voices glide to the scale's notes on it, without a restart. Targets: the tracker"
  echo "reports a new note above 100 Hz within 30 ms of its onset at 44.1 to 96 kHz, gives at least 98 %"
  echo "of the held notes the right note, and costs at most 5 % of a stereo instance with the defaults;"
  echo "after 200 note changes each voice is within 2 ms of where a fixed interval puts it. What a note"
  echo "change does to the voice, clicks and gaps, is set beside what a restart at each note does. The"
  echo "tracker's tables come from \`morvane-pitch-bench\`, the note changes' from"
  echo "\`morvane-bench --note-changes\`; the melodies are harmonic or sung-like tones (a glottal-like"
  echo "source through three vowel formants) whose notes are known at every sample."
  cat "$work/pitch.md"
  cat "$work/note-changes.md"
  echo
  echo "![Worst 10 ms above 5 kHz around a note change, gliding and restarting](performance/note-changes.png)"
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  set -euo pipefail
  case "${1:-}" in
    headlines) morvane_key_headlines "$2"; morvane_keyboard_headlines "$2" ;;
    section) morvane_key_section "$2"; echo; morvane_keyboard_section "$2" ;;
    *) echo "usage: bash scripts/bench-key-page.sh headlines|section FOLDER" >&2; exit 2 ;;
  esac
fi
