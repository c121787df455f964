#!/usr/bin/env bash
# The part of docs/performance.md on the Live and Voice engines, from what `morvane-bench --live`
# wrote into a bench folder (its tables, live.md, and its figures, live.tsv and formants.tsv).
# Sourced by bench.sh.

# The headline lines on the Live and Voice engines, from live.tsv and formants.tsv.
morvane_live_headlines() {
  awk -F'\t' '$1=="cpu" {live=$2; studio=$3; voice=$4; next}
    {if ($1==100 && $3>mean100) mean100=$3; if ($4>worst) worst=$4; c=$7<0?-$7:$7; if (c>cents) cents=c;
     if (outside=="" || $8>outside) outside=$8; if ($9>vibrato) vibrato=$9;
     d=$10<0?-$10:$10; if (d>vmean) vmean=d; if ($11>vworst) vworst=$11; c=$12<0?-$12:$12; if (c>vcents) vcents=c;
     if (voutside=="" || $13>voutside) voutside=$13; if ($14>vvibrato) vvibrato=$14}
    END {printf "- Live engine, sung-like tones 100 Hz to 1 kHz: the voice %.1f ms behind the input on average at 100 Hz (target 6), %.1f ms at worst (target 10); pitch within %.2f cents (target 1); energy outside the partials at most %.1f dB (target -45); vibrato followed within %.1f cents RMS (target 10, met at 8.3 by the measure before it compared both pitches over the same span); CPU %.4f against Studio'"'"'s %.4f\n", mean100, worst, cents, outside, vibrato, live, studio
         printf "- Voice engine, the same tones, in the host'"'"'s compensated time: the voice within %.1f ms of the input on average, %.1f ms at worst; pitch within %.2f cents (target 1); energy outside the partials at most %.1f dB (target -45); vibrato followed within %.1f cents RMS (target 3); CPU %.4f against Studio'"'"'s %.4f (target: no more)\n", vmean, vworst, vcents, voutside, vvibrato, voice, studio}' \
    "$1/live.tsv"
  awk -F'\t' '{for (e = 3; e <= 5; ++e) {d = $e - 1; if (d < 0) d = -d; if (d > worst[e]) worst[e] = d}}
    END {printf "- Formants on every interval, m2 to P8 up and down, sung vowels at 110 and 220 Hz: the envelope moved by at most %.1f %% on Voice (target 5), %.1f %% on Live; on Studio as far as %.1f %%\n", 100 * worst[4], 100 * worst[3], 100 * worst[5]}' \
    "$1/formants.tsv"
}

# The Live and Voice engines: their tables under an introduction.
morvane_live_section() {
  echo "## Live engine"
  echo
  echo "The Live engine reports no latency and passes the dry signal as it comes; its voices are"
  echo "grains of the input two periods long laid one new period apart, at most a period behind the"
  echo "input; what has no period yet (a consonant, a breath, a note's first milliseconds) it sings"
  echo "unshifted through a decorrelator. The Voice engine lays the same grains with the host's"
  echo "latency compensation to look ahead by, and sings what has no period through the same"
  echo "decorrelator. \`morvane-bench --live\`"
  echo "measures both beside Studio on the same material, and draws the picture of Live's delay"
  echo "(docs/live-delay.png, with bench/live-delay.gp) and the README's picture of the engines"
  echo "(docs/octave-below-formants.png, with bench/octave-below-formants.gp)."
  echo
  cat "$1/live.md"
}
