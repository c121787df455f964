# Plots for docs/performance.md. Called by scripts/bench.sh with
#   gnuplot -e "data='FOLDER'; out='FOLDER'" bench/plots.gp
set terminal pngcairo size 900,420 font "DejaVu Sans,11"
set datafile separator "\t"
set grid ytics lc rgb "#dddddd"
set border 3
set tics nomirror

set output out."/cpu-peers.png"
set title "CPU per second of stereo audio (phrase, 48 kHz, 512-sample blocks; peers as four instances)"
set style fill solid 0.85 border -1
set boxwidth 0.6
set ylabel "CPU seconds per second of audio"
set yrange [0:*]
set xtics rotate by -12 scale 0
plot data."/peers-cpu.tsv" using 0:2:xtic(1) with boxes lc rgb "#C6251A" notitle, \
     "" using 0:2:(sprintf("%.4f", $2)) with labels offset 0,0.8 notitle

set output out."/alignment.png"
set title "Each voice's measured delay minus the latency the host is told (cross-correlation)"
unset style
set xtics rotate by 0 scale 1
set xrange [-0.5:11.5]
set yrange [-4:4]
set ylabel "samples"
set xlabel "interval"
set xtics ("m2" 0, "M2" 1, "m3" 2, "M3" 3, "P4" 4, "TT" 5, "P5" 6, "m6" 7, "M6" 8, "m7" 9, "M7" 10, "P8" 11)
set key outside right
plot for [r in "44100 48000 96000"] for [v in "low high"] \
     data."/alignment.tsv" using ((strcol(1) eq r && strcol(2) eq v) ? $3 + (r eq "44100" ? -0.25 : r eq "48000" ? -0.05 : 0.15) + (v eq "low" ? 0 : 0.1) : NaN):4 \
     with linespoints pt (v eq "low" ? 7 : 5) title sprintf("%s Hz, %s", r, v)

set output out."/interval-change.png"
set title "CPU of the worst block, stereo tone, 64-sample blocks"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
unset xlabel
set xrange [*:*]
set yrange [0:*]
set ylabel "ms"
set xtics auto scale 0
set key inside right top
# One row a rate: rate, worst steady, worst after a change every 0.5 s, worst after a change
# in every block.
plot data."/interval-change-64.tsv" using 2:xtic(1) title "worst steady block" lc rgb "#777777", \
     "" using 3 title "worst block after a change, a change every 0.5 s" lc rgb "#C6251A", \
     "" using 4 title "worst block after a change, a change in every block" lc rgb "#E07301"

set output out."/note-changes.png"
set title "Around a note change: the worst 10 ms above 5 kHz over the held notes' level (sung line, three keys)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
unset xlabel
set xrange [*:*]
set yrange [0:*]
set ylabel "dB"
set xtics auto scale 0
set key inside left top
# One row a rate: rate, worst change gliding in a key, worst change restarting with the
# key off, the held notes' own worst 10 ms (gliding).
plot data."/note-changes-worst.tsv" using 2:xtic(1) title "gliding in a key" lc rgb "#C6251A", \
     "" using 3 title "restarting at each note, key off" lc rgb "#E07301", \
     "" using 4 title "the held notes themselves" lc rgb "#777777"
