# Fixes to Debian's JUCE (7.0.5) that the plug-in needs, applied at configure time to copies
# of the framework's files in the build tree, which the targets concerned find before the
# framework's own. Nothing outside the build tree changes, whether JUCE is installed or
# unpacked in build/deps.
#
# The VST3 wrapper's audio thread allocates and frees once a block:
# ClientBufferMapperData::setUpInputChannels (format_types/juce_VST3Common.h) copies each
# input bus's channel mapping, a struct holding a std::vector, where it only reads it
# (`const auto mapping = map[busIndex];`). The fix reads it in place, as the output side
# of the same class already does (`const auto& mapping = map[i];`). A JUCE that reads it in
# place already is used as it is.
set(_vst3_common_relative juce_audio_processors/format_types/juce_VST3Common.h)
set(_vst3_common "${JUCE_MODULES_DIR}/${_vst3_common_relative}")
set(_juce_fixes_dir "${CMAKE_CURRENT_BINARY_DIR}/juce-fixes")
set(_copied_mapping "const auto mapping = map[busIndex];")
set(_mapping_in_place "const auto& mapping = map[busIndex];")

file(READ "${_vst3_common}" _vst3_common_text)
string(FIND "${_vst3_common_text}" "${_copied_mapping}" _at)
if(_at GREATER_EQUAL 0)
  string(REPLACE "${_copied_mapping}" "${_mapping_in_place}" _vst3_common_text "${_vst3_common_text}")
  # Written only when it differs, so that configuring again compiles nothing again.
  file(WRITE "${_juce_fixes_dir}/written/juce_VST3Common.h" "${_vst3_common_text}")
  configure_file("${_juce_fixes_dir}/written/juce_VST3Common.h" "${_juce_fixes_dir}/${_vst3_common_relative}"
    COPYONLY)
  target_include_directories(Morvane_VST3 BEFORE PRIVATE "${_juce_fixes_dir}")
else()
  string(FIND "${_vst3_common_text}" "${_mapping_in_place}" _at)
  if(_at LESS 0)
    message(FATAL_ERROR "${_vst3_common}: neither the copy of the input mapping this build fixes "
                        "nor the fixed form; check the VST3 wrapper's audio thread by hand")
  endif()
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_vst3_common}")
