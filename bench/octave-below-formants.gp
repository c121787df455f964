# The picture of the three engines for the README. Called with
#   gnuplot -e "data='FOLDER'; out='FILE.png'" bench/octave-below-formants.gp
# on the octave-below-formants.tsv that morvane-bench --live FOLDER writes.
set terminal pngcairo size 900,420 font "DejaVu Sans,11"
set output out
set datafile separator "\t"
set grid xtics ytics lc rgb "#dddddd"
set border 3
set tics nomirror
set title "A sung \"ah\" at 110 Hz and its voice an octave below: the spectral envelope from each engine"
set xlabel "Hz"
set ylabel "level at the partials (dB)"
set logscale x
set xrange [200:4000]
set xtics (250, 500, 730, 1090, 2000, 2440, 4000)
set key top right
plot data."/octave-below-formants.tsv" using 1:2 with lines lw 4 lc rgb "#bbbbbb" title "input (formants at 730, 1090, 2440 Hz)", \
     "" using 1:4 with lines lw 2 lc rgb "#2E8B57" title "Voice", \
     "" using 1:3 with lines lw 2 dt 2 lc rgb "#C6251A" title "Live", \
     "" using 1:5 with lines lw 2 lc rgb "#2060A0" title "Studio (the formants an octave down)"
