# Run as: cmake -DTTL=<bundle>/dsp.ttl -DLABELS=<choice labels: index, tab, name, one a line>
#                -DPRESETS=<folder of presets.ttl and presets-manifest.ttl> -P FixLv2Bundle.cmake
#
# JUCE 7.0.5 writes the scale points of a choice parameter as normalised values (k / 11)
# while the port itself runs over the plain range 0..11, so LV2 hosts label every
# interval above the first as the octave. Each scale point's value is rewritten to the
# index its label names. Two choice parameters share a label only where it names the same
# index in both ("Off", of the key and of MIDI).
file(STRINGS "${LABELS}" lines ENCODING UTF-8)
file(READ "${TTL}" ttl)
foreach(line IN LISTS lines)
  string(REGEX MATCH "^([0-9]+)\t(.+)$" matched "${line}")
  if(NOT matched)
    message(FATAL_ERROR "FixLv2Bundle: not a choice label: '${line}'")
  endif()
  set(index ${CMAKE_MATCH_1})
  set(label ${CMAKE_MATCH_2})
  string(REGEX REPLACE "(rdfs:label \"${label}\" ;[ \t\r\n]+rdf:value )[-+0-9.eE]+ ;" "\\1${index} ;" ttl "${ttl}")
endforeach()

# The rest of what JUCE 7.0.5 writes into the bundle that LV2's own vocabulary does not
# allow, so that hosts read no nonsense. One thing stays: lv2:portProperty lv2:enumeration
# on the choice parameters (the intervals, the key, the scale, MIDI and the engine). LV2
# defines port properties for ports only, so the validator counts it as an error, but LV2
# has no other way to say a parameter is a choice, and hosts built on JUCE read it: without
# it they show the choices as numbers instead of their names.
# - doap:maintainer and doap:release describe a doap:Project, which the plug-in then is;
#   the maintainer's mailbox is left empty by JUCE, and an empty <> would name the file.
string(REPLACE "\ta lv2:Plugin ;\n\tdoap:name" "\ta lv2:Plugin , doap:Project ;\n\tdoap:name" ttl "${ttl}")
string(REPLACE "\t\tfoaf:mbox <> ;\n" "" ttl "${ttl}")
file(WRITE "${TTL}" "${ttl}")

# - ui:noUserResize is a feature, not extension data; opts:interface is extension data,
#   not a feature. Each stays where it belongs (the UI answers both either way).
get_filename_component(bundle "${TTL}" DIRECTORY)
file(READ "${bundle}/ui.ttl" ui)
string(REGEX REPLACE "(lv2:extensionData[^;]*)\t\tui:noUserResize ,\n" "\\1" ui "${ui}")
string(REGEX REPLACE "(lv2:optionalFeature[^;]*)\t\topts:interface ,\n" "\\1" ui "${ui}")
file(WRITE "${bundle}/ui.ttl" "${ui}")

# - The plug-in's single program is unnamed and stands for no settings of its own: as an
#   LV2 preset it showed in hosts' menus as a blank entry restoring nothing, under a
#   property the bundle never defines.
file(READ "${bundle}/manifest.ttl" manifest)
string(REGEX REPLACE "<[^>\n]*:preset1>\n(\t[^\n]*\n)+\n?" "" manifest "${manifest}")

# The factory presets take its place: presets.ttl beside the other files, and the manifest
# listing each of them. Whatever an earlier run appended goes first, so a bundle that is
# fixed twice lists each preset once.
string(FIND "${manifest}" "\n# The factory presets" appended)
if(appended GREATER_EQUAL 0)
  string(SUBSTRING "${manifest}" 0 ${appended} manifest)
endif()
file(READ "${PRESETS}/presets-manifest.ttl" preset_entries)
file(WRITE "${bundle}/manifest.ttl" "${manifest}${preset_entries}")
file(COPY_FILE "${PRESETS}/presets.ttl" "${bundle}/presets.ttl")
