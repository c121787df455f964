#!/usr/bin/env bash
# The part of docs/performance.md on four voices and the choir, from what
# `morvane-bench --ensemble` wrote into a bench folder (its table, ensemble.md, and its figures,
# ensemble.tsv: configuration, CPU, against Studio with two voices, resident kB, after 500
# interval changes kB). Sourced by bench.sh.

# The headline line on four voices and the choir, from ensemble.tsv.
morvane_ensemble_headlines() {
  awk -F'\t' '{cpu[$1]=$2}
    END {studio=cpu["Studio, two voices"]; four=cpu["Studio, four voices"]; choir=cpu["Voice, four voices, a choir of 8 each"]
         printf "- Four voices: on Studio %.4f, %.2f times two voices'"'"' %.4f (target 2.1); on Voice, each a choir of 8, %.4f (target: no more than Studio with two voices)\n", four, four/studio, studio, choir}' \
    "$1/ensemble.tsv"
}

# Four voices and the choir: the table under an introduction.
morvane_ensemble_section() {
  echo "## Four voices and the choir"
  echo
  echo "\`morvane-bench --ensemble\` measures a stereo instance with the third and the fourth voice on"
  echo "beside the two the plug-in always sings, and with each voice sung by a choir of eight, on"
  echo "every engine, in one run; each memory reading runs in a process of its own. A voice that is"
  echo "off costs nothing: the engines do not make it, and Studio holds no stretchers for it. A"
  echo "choir's singers are the voice's own engine output, each through a wandering delay of its own,"
  echo "so that eight singers cost eight delays and not eight voices. The instance holds its singers'"
  echo "delays and the other voices' buffers whether they sing or not: 1.1 MB more than the tree before them (13518f4) at"
  echo "22.05 kHz, 1.4 MB at 48 kHz, 2.2 MB at 96 kHz and 4.1 MB at 192 kHz, most of it the singers' delays (the"
  echo "memory table above). With the third and the fourth voice off, an instance costs what it did:"
  echo "callgrind counts 1.0221 times the floor's instructions on the stereo phrase (the headlines),"
  echo "against 1.0216 on the tree before them (13518f4), 0.05 % more; and the renderer on the demo"
  echo "phrase, timed as a whole process against 13518f4's in turn on one core, nine runs each, takes"
  echo "1.007 times its CPU on Studio, 1.008 on Live and 1.007 on Voice (medians; each run's ratio"
  echo "within 0.99 to 1.06)."
  echo
  cat "$1/ensemble.md"
}
