# The factory presets as VST 3 preset files, one per row of the table in src/Presets.cpp:
# presets/vst3/<name>.vstpreset in the build folder, made after the VST3 is built by
# hosting it (tools/MakeVst3Presets.cpp), so each holds the state the plug-in itself saves
# for the row's values. MORVANE_VST3_PRESET_FILES lists them for the install.
#
# The maker compiles its own JUCE with VST3 hosting switched on and reads the table's two
# data files; it does not link the shared code, so the only plug-in it sees is the bundle.
# A sanitized build does not make the files: the maker would run the plug-in, with the
# sanitizers' reports, inside the build itself. Its hosted-bundle test skips the presets.

# The names, read from the table; a change to it configures the build again.
set(presets_table ${CMAKE_CURRENT_SOURCE_DIR}/src/Presets.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${presets_table})
file(STRINGS ${presets_table} preset_rows REGEX "^ *{ \"[^\"]+\", {")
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
  juce_add_console_app(morvane-make-vst3-presets PRODUCT_NAME "morvane-make-vst3-presets")
  target_sources(morvane-make-vst3-presets PRIVATE tools/MakeVst3Presets.cpp src/Presets.cpp src/Parameters.cpp)
  target_include_directories(morvane-make-vst3-presets PRIVATE src)
  target_compile_definitions(morvane-make-vst3-presets PRIVATE
    JUCE_PLUGINHOST_VST3=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_MODAL_LOOPS_PERMITTED=1)
  target_link_libraries(morvane-make-vst3-presets PRIVATE
    juce::juce_audio_processors
    juce::juce_recommended_config_flags
    morvane::system_libs
    morvane_support)
  morvane_enable_warnings(morvane-make-vst3-presets tools/MakeVst3Presets.cpp src/Presets.cpp src/Parameters.cpp)

  set(vst3_bundle $<TARGET_FILE_DIR:Morvane>/VST3/Morvane.vst3)
  add_custom_command(OUTPUT ${MORVANE_VST3_PRESET_FILES}
    COMMAND morvane-make-vst3-presets ${vst3_bundle} ${MORVANE_VST3_PRESETS_DIR}
    DEPENDS morvane-make-vst3-presets Morvane_VST3
    COMMENT "Making the VST3 factory presets by hosting the built VST3"
    VERBATIM)
  add_custom_target(MorvaneVst3Presets ALL DEPENDS ${MORVANE_VST3_PRESET_FILES})
endif()
