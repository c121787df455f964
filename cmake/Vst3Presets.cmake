# The factory presets as VST 3 preset files, one per row of the table in src/plugin/Presets.cpp:
# presets/vst3/<name>.vstpreset in the build folder, written by tools/MakeVst3Presets.cpp
# from the shared code the VST3 links, so each holds the state the plug-in itself saves for
# the row's values; the maker does not load the bundle, so no second framework with
# hosting is compiled for it. MORVANE_VST3_PRESET_FILES lists them for the install.
#
# The host tests (tests/host/Vst3PresetsTest.cpp) hold the files against the built bundle:
# byte for byte what the SDK's writer saves from it for the same values, and loaded into it.
# A sanitized build does not make the files: they are what the install and the package
# take, from plain builds, and its hosted-bundle test skips the presets.

# The names, read from the table; a change to it configures the build again.
set(presets_table ${CMAKE_CURRENT_SOURCE_DIR}/src/plugin/Presets.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${presets_table})
file(STRINGS ${presets_table} preset_rows REGEX "^ *{ \"[^\"]+\",")
set(MORVANE_VST3_PRESETS_DIR ${CMAKE_BINARY_DIR}/presets/vst3)
set(MORVANE_VST3_PRESET_FILES "")
foreach(row IN LISTS preset_rows)
  string(REGEX REPLACE "^ *{ \"([^\"]+)\".*" "\\1" name "${row}")
  list(APPEND MORVANE_VST3_PRESET_FILES "${MORVANE_VST3_PRESETS_DIR}/${name}.vstpreset")
endforeach()
list(LENGTH MORVANE_VST3_PRESET_FILES preset_count)
if(preset_count EQUAL 0)
  message(FATAL_ERROR "no preset rows found in ${presets_table}")
endif()

if(MORVANE_SANITIZE)
  set(MORVANE_VST3_PRESET_FILES "")
  set(MORVANE_VST3_PRESETS_DIR "")
else()
  add_executable(morvane-make-vst3-presets tools/MakeVst3Presets.cpp)
  target_link_libraries(morvane-make-vst3-presets PRIVATE Morvane morvane_support)
  morvane_enable_warnings(morvane-make-vst3-presets)

  add_custom_command(OUTPUT ${MORVANE_VST3_PRESET_FILES}
    COMMAND morvane-make-vst3-presets ${MORVANE_VST3_PRESETS_DIR}
    DEPENDS morvane-make-vst3-presets
    COMMENT "Making the VST3 factory presets"
    VERBATIM)
  add_custom_target(MorvaneVst3Presets ALL DEPENDS ${MORVANE_VST3_PRESET_FILES})
endif()
