#!/usr/bin/env bash
# Measures Morvane on this machine and rewrites docs/performance.md with its plots
# (docs/performance/*.png): the engine against the bare stretchers, interval changes,
# alignment, harmony in a key (the pitch tracker, note changes), and peer pitch shifters
# from Debian's packages hosted beside it.
# Builds in the test tree (scripts/common.sh); takes a few minutes. Not part of the tests.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$MORVANE_ROOT/scripts/bench-key-page.sh"
source "$MORVANE_ROOT/scripts/bench-live-page.sh"
source "$MORVANE_ROOT/scripts/bench-band-page.sh"
source "$MORVANE_ROOT/scripts/bench-soak-page.sh"
source "$MORVANE_ROOT/scripts/bench-ensemble-page.sh"

bash "$MORVANE_ROOT/scripts/install-deps.sh" build test-tree bench

dir="$MORVANE_TEST_BUILD_DIR"
echo "== Building the benchmarks in $dir ..."
morvane_configure_test_tree
morvane_build "$dir" morvane-bench morvane-pitch-bench morvane-peer-bench morvane-render morvane-make-demo

work="$dir/bench-run"
page="$MORVANE_ROOT/docs/performance.md"
pictures="$MORVANE_ROOT/docs/performance"
rm -rf "$work"
mkdir -p "$work" "$pictures"

# Rubber Band reports buffer resizing and ratio limits on stderr; they are not results.
quiet() { "$@" 2> >(grep -v -e '^RubberBand: ' -e 'RubberBand.*WARNING' >&2); }

echo "== Engine (about two minutes) ..."
quiet "$dir/bench/morvane-bench" "$work" >"$work/engine.md"
echo "== Peers (about a minute) ..."
quiet "$dir/bench/peers/morvane-peer-bench_artefacts/Release/morvane-peer-bench" "$work" >"$work/peers.md"
echo "== Harmony in a key: the pitch tracker (about a minute) ..."
quiet "$dir/bench/morvane-pitch-bench" "$work" >"$work/pitch.md"
echo "== Harmony in a key: note changes (about three minutes) ..."
quiet "$dir/bench/morvane-bench" --note-changes "$work" >"$work/note-changes.md"
echo "== Harmony from a keyboard (about ten seconds) ..."
quiet "$dir/bench/morvane-bench" --keyboard "$work" >"$work/keyboard.md"
echo "== The Live and Voice engines beside Studio (about a minute) ..."
quiet "$dir/bench/morvane-bench" --live "$work" >"$work/live.md"
gnuplot -e "data='$work'; out='$MORVANE_ROOT/docs/live-delay.png'" "$MORVANE_ROOT/bench/live-delay.gp"
gnuplot -e "data='$work'; out='$MORVANE_ROOT/docs/octave-below-formants.png'" "$MORVANE_ROOT/bench/octave-below-formants.gp"
echo "== Four voices and the choir (about a minute) ..."
quiet "$dir/bench/morvane-bench" --ensemble "$work" >"$work/ensemble.md"
echo "== Harmony from the band (about half a minute) ..."
quiet "$dir/bench/morvane-bench" --band >"$work/band.md"
# The disabled takes too, for their figures: a take short of its target fails, and is reported.
"$dir/tests/MorvaneTests" --gtest_filter='*ChordRecognizerOn*:BandHarmony.*' \
  --gtest_also_run_disabled_tests >"$work/band-takes.txt" 2>&1 || true
quiet "$dir/bench/morvane-draw-harmony" --band "$MORVANE_ROOT/docs/harmony-from-the-band.png" >/dev/null

# Instructions repeat exactly from run to run where CPU seconds on a shared machine do
# not: callgrind counts the measured stretch of each side once.
echo "== Instructions under callgrind (about half a minute) ..."
count() {
  valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/callgrind.$1" \
    "$dir/bench/morvane-bench" --instructions "$1" 2>&1 | sed -n 's/.*Collected : *//p'
}
instruction_seconds=$("$dir/bench/morvane-bench" --instruction-seconds)
instructions_morvane=$(count morvane)
instructions_floor=$(count floor)

echo "== Plots ..."
awk -F'\t' '$2==64 && $3=="half" {s[$1]=$4; h[$1]=$6; r[++n]=$1} $2==64 && $3=="every" {e[$1]=$6}
  END {for (i=1;i<=n;i++) printf "%s\t%s\t%s\t%s\n", r[i], s[r[i]], h[r[i]], e[r[i]]}' \
  "$work/interval-change.tsv" >"$work/interval-change-64.tsv"
awk -F'\t' '$2=="glide" {g[$1]=$5; h[$1]=$6; r[++n]=$1} $2=="restart" {s[$1]=$5}
  END {for (i=1;i<=n;i++) printf "%s\t%s\t%s\t%s\n", r[i], g[r[i]], s[r[i]], h[r[i]]}' \
  "$work/note-changes.tsv" >"$work/note-changes-worst.tsv"
gnuplot -e "data='$work'; out='$pictures'" "$MORVANE_ROOT/bench/plots.gp"
"$dir/tools/morvane-make-demo" "$work/demo.wav"
quiet "$dir/tools/morvane-render" "$work/demo.wav" "$work/demo-morvane.wav" >/dev/null
for take in demo demo-morvane; do
  title=$([[ $take == demo ]] && echo "The demo phrase (left channel)" || echo "Through Morvane, defaults (left channel)")
  sox -R "$work/$take.wav" -n remix 1 rate 12k spectrogram -x 700 -y 300 -z 90 -t "$title" -o "$work/$take.png"
done
convert "$work/demo.png" "$work/demo-morvane.png" +append "$pictures/demo-phrase-sonogram.png"

# Headline figures, from the tables' data.
floor_ratio=$(awk -F'\t' '$1=="phrase" && $2==2 && $3==48000 && $4==512 {printf "%.3f", $5/$6; exit}' "$work/cost.tsv")
change=$(awk -F'\t' '$2==64 && $6/$4 > w {w=$6/$4; r=$1; c=$6; t=$4; k=$3} END {printf "%.2f (%.3f ms against %.3f ms, %s Hz, changes %s)", w, c, t, r, (k=="every" ? "in every block" : "every 0.5 s")}' "$work/interval-change.tsv")
silence=$(awk -F'\t' '$1>=44100 {for (i=8;i<=9;i++) if ($i>m) m=$i} END {printf "%d", m}' "$work/interval-change.tsv")
silence_low_rate=$(awk -F'\t' '$1<32000 {for (i=8;i<=9;i++) if ($i>m) {m=$i; r=$1}} END {printf "%d ms at %s Hz", m, r}' "$work/interval-change.tsv")

# Resident memory of one stereo instance, each rate in a process of its own.
resident_rows=""
for rate in 22050 48000 96000 192000; do
  resident_rows+="| $rate | $(quiet "$dir/bench/morvane-bench" --resident $rate | sed 's/\t/ | /') |"$'\n'
done
alignment=$(awk -F'\t' '{d=$4<0?-$4:$4; if (d>m) m=d} END {printf "%d", m}' "$work/alignment.tsv")
peers=$(awk -F'\t' 'NR==1 {ours=$2; next} {gsub(/"/,"",$1); printf "- Morvane / %s: %.2f\n", $1, ours/$2}' "$work/peers-cpu.tsv")

cpu_model=$(lscpu | sed -n 's/^Model name: *//p' | head -1)
{
  echo "# Performance"
  echo
  echo "Measured with \`bash scripts/bench.sh\`, which rewrites this page and its plots. Figures are from"
  echo "one run on the machine below; CPU figures are CPU time of the processing thread, not wall time."
  echo "On a shared machine CPU figures move from run to run; ratios of runs taken in turns move far"
  echo "less, and instruction counts not at all."
  echo
  echo "## Machine"
  echo
  echo "- $(date -u +%Y-%m-%d), ${cpu_model:-unknown CPU}, $(nproc) cores, $(uname -sr)"
  echo "- $(g++ --version | head -1); JUCE 7.0.5 (Debian); Rubber Band $(pkg-config --modversion rubberband)"
  echo
  echo "## Headlines"
  echo
  echo "- Morvane / floor (stereo phrase, 48 kHz, 512-sample blocks): $floor_ratio in CPU time;" \
    "$(awk -v m="$instructions_morvane" -v f="$instructions_floor" -v s="$instruction_seconds" 'BEGIN {printf "%.4f in instructions (%.0f against %.0f million per second of audio, counted by callgrind: the same on every run)", m/f, m/s/1e6, f/s/1e6}')"
  echo "$peers"
  echo "- Worst block after an interval change / worst steady block (64-sample blocks, 22.05 kHz and up): $change"
  echo "- A voice whose interval changes is silent for up to $silence ms at 44.1 kHz and up, $silence_low_rate (its restarted stretchers' latency)"
  echo "- Worst alignment error: $alignment samples"
  morvane_key_headlines "$work"
  morvane_keyboard_headlines "$work"
  morvane_live_headlines "$work"
  morvane_band_headlines "$work"
  morvane_ensemble_headlines "$work"
  echo
  echo "![CPU of Morvane and its peers](performance/cpu-peers.png)"
  echo
  cat "$work/engine.md"
  echo
  echo "![Interval-change blocks against steady blocks](performance/interval-change.png)"
  echo
  echo "### Memory"
  echo
  echo "Resident memory one stereo instance adds to its process, prepared for 512-sample blocks and run"
  echo "for a second (\`morvane-bench --resident RATE\`), and again after 500 interval changes, each"
  echo "followed by four blocks and 10 ms in which the background thread destroys the spent stretchers"
  echo "and builds new ones. Each voice of each channel keeps two stretchers ready besides the one"
  echo "playing, so that an interval change builds nothing; before they came (measured the same way on"
  echo "the tree without them), an instance took 3,760 kB at 48 kHz, 6,212 kB at 96 kHz and 10,616 kB"
  echo "at 192 kHz. Below 32 kHz an instance used to keep only the stretchers playing, and an interval"
  echo "change built new ones on the audio thread; it now keeps two ready there too. Since each"
  echo "stretcher has a region of its own, built anew each time its shifter is used again, 500 changes"
  echo "leave an instance within 2.2 MB of where it started (before, at 8519744: 11,572 to 25,196 kB at"
  echo "22,050 Hz, 11,288 to 19,360 kB at 48 kHz, 16,296 to 23,868 kB at 96 kHz, 26,948 to 33,848 kB at"
  echo "192 kHz)."
  echo
  echo "| rate (Hz) | resident (kB) | after 500 interval changes (kB) |"
  echo "|---|---|---|"
  printf "%s" "$resident_rows"
  echo
  echo "![Alignment error per interval](performance/alignment.png)"
  echo
  morvane_key_section "$work"
  echo
  morvane_keyboard_section "$work"
  echo
  morvane_live_section "$work"
  echo
  morvane_band_section "$work"
  echo
  morvane_ensemble_section "$work"
  echo
  cat "$work/peers.md"
  echo
  echo "## Soak"
  echo
  echo "An hour of \`bash scripts/soak.sh\` (its own run, not repeated by this script: the figures are"
  echo "kept in [performance/soak-hour.txt](performance/soak-hour.txt) with the tree and date they come"
  echo "from). Block times are wall clock around \`processBlock\`, the blocks coming as fast as the CPU"
  echo "allows, on a machine shared with the soak's own message thread and the background thread that"
  echo "builds stretchers; \"after-change\" blocks are those within a latency of a change."
  echo
  echo '```'
  sed -n '/^Soak of/,$p' "$MORVANE_ROOT/docs/performance/soak-hour.txt"
  echo '```'
  echo
  echo "### Memory over an hour of audio"
  echo
  echo "\`bash scripts/soak.sh --audio-seconds 3840 --judge-resident\` (3,840 s of audio, seed 1), which also"
  echo "switches the engine every 1 to 6 s of wall-clock time, on this tree's plug-in and, with"
  echo "\`--bundle\` and \`--earlier-build\`, on c80dc78's, from before the standby shifters, which has no"
  echo "key, MIDI or engine to move. The soak reads at a steady moment: the automation held, Studio, no"
  echo "key, MIDI off, the default intervals (a stretcher's resampler tables fill as much of their memory"
  echo "as its ratio needs), and 8 s for the shifters to be built and for the framework's image cache to"
  echo "drop the editor's background picture (6.7 MB decoded, kept 5 s after its last use). The rows"
  echo "marked \"1 s\" waited a second and left the intervals as they were; those marked \"while"
  echo "automating\" were read as the automation ran. The runs are kept in [performance/](performance/)."
  echo
  echo "| plug-in | a tenth (resident, in use) | half-way | the end | resident from half-way to the end |"
  echo "|---|---|---|---|---|"
  for run in soak-audio-hour:"this tree (aa63233)" soak-audio-hour-c80dc78-steady:"c80dc78" \
             soak-audio-hour-before-regions:"before regions (ee7ce36), 1 s" \
             soak-audio-hour-read-while-automating:"before regions (f15aaf9), while automating" \
             soak-audio-hour-c80dc78:"c80dc78, while automating"; do
    file="$MORVANE_ROOT/docs/performance/${run%%:*}.txt"
    awk -v name="${run#*:}" '
      /^  a tenth of the way|^  half-way|^  at the end/ {
        match ($0, /resident [0-9.]+ MB/); r = substr ($0, RSTART + 9, RLENGTH - 9)
        match ($0, /in use [0-9.]+ MB/); u = substr ($0, RSTART + 7, RLENGTH - 7)
        cell[++n] = r ", " u; res[n] = r + 0
      }
      END { printf "| %s | %s | %s | %s | %+.1f MB |\n", name, cell[1], cell[2], cell[3], res[3] - res[2] }' "$file"
  done
  echo
  echo "Each shifter's stretcher now takes its memory from a region of its own, built anew in it each"
  echo "time the shifter is used again and handed back to the system whole when the shifter goes"
  echo "([development.md](development.md#what-the-build-changes-in-the-libraries-it-uses)). Resident"
  echo "memory holds level from half-way to the end (two runs: -0.1 and +0.8 MB), and so does the C"
  echo "library's memory in use, which no longer counts the stretchers (+0.1 MB). Before, the"
  echo "stretchers' resampler tables (3.1 MB each at 48 kHz) went to the C library's heaps, whose freed"
  echo "pages stayed resident among smaller blocks: resident memory grew from half-way by 3.2 to 5.7 MB,"
  echo "in one thread's arena (19 to 33 MB, sampled every 20 s over 2,400 s of audio), while the memory"
  echo "in use held. Read without the default intervals (and in some runs after a second only), this"
  echo "tree's resident memory moved from half-way by -8.2 to +3.7 MB from run to run, with the picture"
  echo "and the intervals each reading happened on."
  echo
  morvane_harder_soak_section
  echo
  echo "## The demo phrase"
  echo
  echo "The README's demo phrase (\`morvane-make-demo\`) and what \`morvane-render\` makes of it with the"
  echo "defaults: the low voice an octave below, the high voice a fifth above, all wet."
  echo
  echo "![Spectrograms of the demo phrase and of Morvane's output](performance/demo-phrase-sonogram.png)"
} >"$page"
echo "Wrote $page and $pictures/"
