# Run as: cmake -DTTL=<bundle>/dsp.ttl -P FixLv2ScalePoints.cmake
#
# JUCE 7.0.5 writes the scale points of a choice parameter as normalised values (k / 11)
# while the port itself runs over the plain range 0..11, so LV2 hosts label every
# interval above the first as the octave. Each scale point's value is rewritten to the
# interval index its label names.
set(labels m2 M2 m3 M3 P4 TT P5 m6 M6 m7 M7 P8)
file(READ "${TTL}" ttl)
set(index 0)
foreach(label IN LISTS labels)
  string(REGEX REPLACE "(rdfs:label \"${label}\" ;[ \t\r\n]+rdf:value )[-+0-9.eE]+ ;" "\\1${index} ;" ttl "${ttl}")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${TTL}" "${ttl}")
