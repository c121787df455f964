# Run as: cmake -DTTL=<bundle>/dsp.ttl -DUNITS=<units: parameter ID, tab, LV2 unit, one a line>
#                -DPRESETS=<folder of presets.ttl and presets-manifest.ttl> -P FixLv2Bundle.cmake
#
# Each parameter's port says the unit its values are in, where LV2 has a word for it: the
# framework's client has no word from the plug-in for it (the parameters carry no unit of
# their own, so that VST3 hosts show the framework's plain text).
file(STRINGS "${UNITS}" lines ENCODING UTF-8)
file(READ "${TTL}" ttl)
foreach(line IN LISTS lines)
  string(REGEX MATCH "^([A-Za-z_][A-Za-z0-9_]*)\t([A-Za-z0-9]+)$" matched "${line}")
  if(NOT matched)
    message(FATAL_ERROR "FixLv2Bundle: not a parameter's unit: '${line}'")
  endif()
  set(symbol ${CMAKE_MATCH_1})
  set(unit ${CMAKE_MATCH_2})
  string(FIND "${ttl}" "\t\tlv2:symbol \"${symbol}\" ;\n" at)
  if(at LESS 0)
    message(FATAL_ERROR "FixLv2Bundle: the bundle has no port ${symbol}")
  endif()
  string(FIND "${ttl}" "\t\tlv2:symbol \"${symbol}\" ;\n\t\tunits:unit" done)
  if(done LESS 0)
    string(REPLACE "\t\tlv2:symbol \"${symbol}\" ;\n" "\t\tlv2:symbol \"${symbol}\" ;\n\t\tunits:unit units:${unit} ;\n"
      ttl "${ttl}")
  endif()
endforeach()

# The rest of what JUCE 7.0.5 writes into the bundle that LV2's own vocabulary does not
# allow, so that hosts read no nonsense.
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
