#!/usr/bin/env bash
# The part of docs/performance.md on the Live engine, from what `morvane-bench --live` wrote into
# a bench folder (its tables, live.md, and its figures, live.tsv). Sourced by bench.sh.

# The headline line on the Live engine, from live.tsv.
morvane_live_headlines() {
  awk -F'\t' '$1=="cpu" {live=$2; studio=$3; next}
    {if ($1==100 && $3>mean100) mean100=$3; if ($4>worst) worst=$4; c=$7<0?-$7:$7; if (c>cents) cents=c;
     if (outside=="" || $8>outside) outside=$8; if ($9>vibrato) vibrato=$9}
    END {printf "- Live engine, sung-like tones 100 Hz to 1 kHz: the voice %.1f ms behind the input on average at 100 Hz (target 6), %.1f ms at worst (target 10); pitch within %.2f cents (target 1); energy outside the partials at most %.1f dB (target -45); vibrato followed within %.1f cents RMS (target 10); CPU %.4f against Studio'"'"'s %.4f\n", mean100, worst, cents, outside, vibrato, live, studio}' \
    "$1/live.tsv"
}

# The Live engine: its tables under an introduction.
morvane_live_section() {
  echo "## Live engine"
  echo
  echo "The Live engine reports no latency and passes the dry signal as it comes; its voices are"
  echo "grains of the input two periods long laid one new period apart, at most a period behind the"
  echo "input. \`morvane-bench --live\` measures them beside Studio's on the same material, and draws"
  echo "the README's picture of the delay (docs/live-delay.png, with bench/live-delay.gp)."
  echo
  cat "$1/live.md"
}
