# The picture of the Live engine's delay against Studio's, for the README. Called with
#   gnuplot -e "data='FOLDER'; out='FILE.png'" bench/live-delay.gp
# on the live-delay.tsv that morvane-bench --live FOLDER writes.
set terminal pngcairo size 900,380 font "DejaVu Sans,11"
set output out
set datafile separator "\t"
set grid ytics lc rgb "#dddddd"
set border 3
set tics nomirror
set title "A sung A3 from silence with a 6 Hz tremolo, and its voice a fifth up, as they leave the plug-in"
set xlabel "ms from the note's start"
set ylabel "level over 5 ms (dB)"
set xrange [-10:300]
set yrange [-60:0]
set key bottom right
plot data."/live-delay.tsv" using 1:2 with lines lw 2 lc rgb "#777777" title "input (the dry path, Live)", \
     "" using 1:3 with lines lw 2 lc rgb "#C6251A" title "Live voice", \
     "" using 1:4 with lines lw 2 lc rgb "#2060A0" title "Studio voice (a latency late; the host lines it up)"
