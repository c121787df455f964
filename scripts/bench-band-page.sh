#!/usr/bin/env bash
# The part of docs/performance.md on harmony from the band, from what bench.sh wrote into a
# bench folder: band-takes.txt, what the tests of the chord recognizer on sampled instruments
# and of the voices following the band printed, and band.md, `morvane-bench --band`'s table.
# Sourced by bench.sh.

# The headline line: the accuracy of each take, the voices' time to a new chord's tones, the CPU.
morvane_band_headlines() {
  awk '/: named right / {sub(/:$/, "", $1); takes = takes (takes == "" ? "" : ", ") $1 " " $4 " %"}
       /^\[ band \]/ {ms = $(NF - 4) + 0; if (ms > worst) worst = ms}
       END {printf "- Harmony from the band: chords named right (from 250 ms after each onset) %s (target 95); the voices on a new chord'"'"'s tones within %d ms of its onset (target 300)", takes, worst}' \
    "$1/band-takes.txt"
  awk -F'|' '$2 ~ /48.0 kHz/ {a = $3; p = $7; gsub(/ /, "", a); gsub(/^ +| +$/, "", p); printf "; the recognizer'"'"'s CPU %s s a second at 48 kHz, %s of a stereo Studio instance (target 10 %%)\n", a, p}' \
    "$1/band.md"
}

# Each take's accuracy by chord quality, as a table, then the times to name a chord and to sing it.
morvane_band_section() {
  echo "## Harmony from the band"
  echo
  echo "The chord recognizer on sampled instruments: Debian's fluidsynth playing its General MIDI sound"
  echo "font (fluid-soundfont-gm), dry, from MIDI files the tests write (tests/ChordRecognizerInstrumentsTest.cpp):"
  echo "a strummed steel guitar (the strings 10 to 25 ms apart, as a guitarist's voicings), a piano's block"
  echo "chords and its arpeggios, and a drawbar organ, each a progression of 16 or 17 chords every 1 to 2 s"
  echo "with sevenths and chords outside the key, all nine qualities in each, at 44.1, 48, 22.05 and 96 kHz."
  echo "The share of time the chord is named right (root and quality) from 250 ms after each onset (an"
  echo "arpeggio's, its last note's) until the next, counted to the sample; a take short of a target"
  echo "is a disabled case of the suite."
  echo
  awk '/: named right / {t = $1; sub(/:$/, "", t); order[++n] = t; overall[t] = $4 " %"; take = t; next}
       take != "" && /^  [a-z0-9]+ +[0-9.]+ % of/ {q = $1; if (!(q in seen)) {seen[q] = 1; qs[++m] = q}; cell[take, q] = $2 " %"; next}
       {take = ""}
       END {
         printf "| quality |"; for (i = 1; i <= n; i++) printf " %s |", order[i]; printf "\n|---|"
         for (i = 1; i <= n; i++) printf "---|"; printf "\n| **all** |"
         for (i = 1; i <= n; i++) printf " **%s** |", overall[order[i]]; printf "\n"
         for (j = 1; j <= m; j++) {printf "| %s |", qs[j]; for (i = 1; i <= n; i++) printf " %s |", cell[order[i], qs[j]]; printf "\n"}
       }' "$1/band-takes.txt"
  echo
  echo "From a chord's onset to the first moment it is named (the block chords, the organ and the guitar's"
  echo "strums; an arpeggio's notes do not start together), with the chords named later than 250 ms:"
  echo
  # A chord never named is counted as a million milliseconds late.
  awk '/ s named after [0-9]+ ms$/ {sub(/^ +/, ""); late = late (late == "" ? "" : ", ") $0; next}
       /: named [0-9]+ ms after the onset/ {
         sub(/, 1000000 ms at worst/, ", one chord never named")
         printf "- %s%s\n", $0, (late == "" ? "" : " (" late ")"); late = ""}' "$1/band-takes.txt"
  echo
  echo "The voices, in the plug-in (tests/BandHarmonyTest.cpp): a sung E4 held over a keyboard's C, Am,"
  echo "Fmaj7 and G7 on the sidechain (synthetic harmonic tones), the Live engine, the low voice on the"
  echo "chord's tone nearest a minor third below and the high voice nearest a major third above; from the"
  echo "chord's onset until the voice's pitch is within 30 cents of its new tone (25 ms is the measure's"
  echo "window: the voice's tone did not change)."
  echo
  grep -E '^\[ band \]' "$1/band-takes.txt" | sed 's/^\[ band \] /- /'
  echo
  cat "$1/band.md"
}
