# Run as: cmake -DTTL=<bundle>/dsp.ttl -DLABELS=<interval labels, one a line> -P FixLv2ScalePoints.cmake
#
# JUCE 7.0.5 writes the scale points of a choice parameter as normalised values (k / 11)
# while the port itself runs over the plain range 0..11, so LV2 hosts label every
# interval above the first as the octave. Each scale point's value is rewritten to the
# interval index its label names.
file(STRINGS "${LABELS}" labels)
file(READ "${TTL}" ttl)
set(index 0)
foreach(label IN LISTS labels)
  string(REGEX REPLACE "(rdfs:label \"${label}\" ;[ \t\r\n]+rdf:value )[-+0-9.eE]+ ;" "\\1${index} ;" ttl "${ttl}")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${TTL}" "${ttl}")
