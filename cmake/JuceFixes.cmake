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
# Writes a fixed file only when its text differs, so that configuring again compiles nothing
# again.
function(_morvane_write_fixed path text)
  get_filename_component(_name "${path}" NAME)
  file(WRITE "${_juce_fixes_dir}/written/${_name}" "${text}")
  configure_file("${_juce_fixes_dir}/written/${_name}" "${path}" COPYONLY)
endfunction()

set(_vst3_common_relative juce_audio_processors/format_types/juce_VST3Common.h)
set(_vst3_common "${JUCE_MODULES_DIR}/${_vst3_common_relative}")
set(_juce_fixes_dir "${CMAKE_CURRENT_BINARY_DIR}/juce-fixes")
set(_copied_mapping "const auto mapping = map[busIndex];")
set(_mapping_in_place "const auto& mapping = map[busIndex];")

file(READ "${_vst3_common}" _vst3_common_text)
string(FIND "${_vst3_common_text}" "${_copied_mapping}" _at)
if(_at GREATER_EQUAL 0)
  string(REPLACE "${_copied_mapping}" "${_mapping_in_place}" _vst3_common_text "${_vst3_common_text}")
  _morvane_write_fixed("${_juce_fixes_dir}/${_vst3_common_relative}" "${_vst3_common_text}")
  target_include_directories(Morvane_VST3 BEFORE PRIVATE "${_juce_fixes_dir}")
else()
  string(FIND "${_vst3_common_text}" "${_mapping_in_place}" _at)
  if(_at LESS 0)
    message(FATAL_ERROR "${_vst3_common}: neither the copy of the input mapping this build fixes "
                        "nor the fixed form; check the VST3 wrapper's audio thread by hand")
  endif()
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_vst3_common}")

# Posting a message from the audio thread allocates: the Linux message queue
# (native/juce_linux_Messaging.cpp) is an array that gives its storage back each time the
# message thread takes the last message out, so the next message posted grows it again. The
# VST3 wrapper posts one from the audio thread whenever the latency changes there (the
# engine switched by a host through the audio), to tell the host on the message thread. The
# fix has the message thread keep room for a few messages after each one it takes out, so
# that posting adds to room already there. It goes in a copy of the module's one source file,
# which includes the fixed queue and everything else from the framework's own folder.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(_events_dir "${JUCE_MODULES_DIR}/juce_events")
  set(_messaging "${_events_dir}/native/juce_linux_Messaging.cpp")
  set(_take_last "        return queue.removeAndReturn (0);")
  set(_take_keeping_room [=[
        auto message = queue.removeAndReturn (0);
        // Room for the next messages, so that posting one (from any thread) never allocates.
        queue.ensureStorageAllocated (16);
        return message;]=])
  file(READ "${_messaging}" _messaging_text)
  string(FIND "${_messaging_text}" "${_take_last}" _at)
  if(_at LESS 0)
    message(FATAL_ERROR "${_messaging}: not the message queue this build fixes; check the audio thread by hand")
  endif()
  string(REPLACE "${_take_last}" "${_take_keeping_room}" _messaging_text "${_messaging_text}")
  _morvane_write_fixed("${_juce_fixes_dir}/juce_events/juce_linux_Messaging.cpp" "${_messaging_text}")

  file(READ "${_events_dir}/juce_events.cpp" _events_text)
  string(REGEX REPLACE "#include \"([^\"]+)\"" "#include \"${_events_dir}/\\1\"" _events_text "${_events_text}")
  string(REPLACE "#include \"${_events_dir}/native/juce_linux_Messaging.cpp\""
    "#include \"${_juce_fixes_dir}/juce_events/juce_linux_Messaging.cpp\"" _events_text "${_events_text}")
  _morvane_write_fixed("${_juce_fixes_dir}/juce_events/juce_events.cpp" "${_events_text}")

  get_target_property(_events_sources juce_events INTERFACE_SOURCES)
  list(TRANSFORM _events_sources REPLACE "^${_events_dir}/juce_events.cpp$"
    "${_juce_fixes_dir}/juce_events/juce_events.cpp")
  set_target_properties(juce_events PROPERTIES INTERFACE_SOURCES "${_events_sources}")
  set_source_files_properties("${_juce_fixes_dir}/juce_events/juce_events.cpp" DIRECTORY "${CMAKE_SOURCE_DIR}"
    PROPERTIES COMPILE_OPTIONS -O1)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_messaging}" "${_events_dir}/juce_events.cpp")
endif()

# The LV2 client, made drivable by every LV2 host: JUCE 7.0.5's declares the parameters as
# patch:writable properties that only hosts speaking the patch protocol can set, and requires
# urid:map, opts:options and bufs:boundedBlockLength, without which simple hosts cannot
# instantiate it. cmake/patches/juce-lv2-client.patch (against 7.0.5's
# LV2/juce_LV2_Client.cpp, line ends made Unix ones first) makes each parameter an input
# control port, every feature optional (a block size of its own, long blocks split, its own
# URIDs and no atoms without the host's map), the sidechain ports optional and marked as a
# sidechain, and the editor write the ports it moves. The plug-in target compiles the patched
# copy in place of the framework's; a JUCE whose client the patch does not fit stops the
# configure, to be looked at by hand.
find_program(MORVANE_PATCH_PROGRAM patch REQUIRED)
set(_lv2_client "${JUCE_MODULES_DIR}/juce_audio_plugin_client/LV2/juce_LV2_Client.cpp")
set(_lv2_patch "${CMAKE_CURRENT_SOURCE_DIR}/cmake/patches/juce-lv2-client.patch")
set(_lv2_fixed_dir "${_juce_fixes_dir}/juce_audio_plugin_client")
file(READ "${_lv2_client}" _lv2_client_text)
string(REPLACE "\r\n" "\n" _lv2_client_text "${_lv2_client_text}")
file(WRITE "${_juce_fixes_dir}/written/lv2-client-original.cpp" "${_lv2_client_text}")
execute_process(
  COMMAND "${MORVANE_PATCH_PROGRAM}" --batch --silent --output "${_juce_fixes_dir}/written/lv2-client-patched.cpp"
          "${_juce_fixes_dir}/written/lv2-client-original.cpp" "${_lv2_patch}"
  RESULT_VARIABLE _lv2_patched
  OUTPUT_VARIABLE _lv2_patch_output
  ERROR_VARIABLE _lv2_patch_output)
if(NOT _lv2_patched EQUAL 0)
  message(FATAL_ERROR "${_lv2_client}: cmake/patches/juce-lv2-client.patch does not apply to this JUCE's LV2 client:\n"
                      "${_lv2_patch_output}")
endif()
configure_file("${_juce_fixes_dir}/written/lv2-client-patched.cpp" "${_lv2_fixed_dir}/juce_LV2_Client.cpp" COPYONLY)
_morvane_write_fixed("${_lv2_fixed_dir}/juce_audio_plugin_client_LV2.cpp"
  "#include \"${_lv2_fixed_dir}/juce_LV2_Client.cpp\"\n")
get_target_property(_lv2_sources juce_audio_plugin_client_LV2 INTERFACE_SOURCES)
set(_lv2_wrapper "${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp")
list(FIND _lv2_sources "${_lv2_wrapper}" _at)
if(_at LESS 0)
  message(FATAL_ERROR "juce_audio_plugin_client_LV2 does not compile ${_lv2_wrapper}; check the LV2 client by hand")
endif()
list(TRANSFORM _lv2_sources REPLACE "^${_lv2_wrapper}$" "${_lv2_fixed_dir}/juce_audio_plugin_client_LV2.cpp")
set_target_properties(juce_audio_plugin_client_LV2 PROPERTIES INTERFACE_SOURCES "${_lv2_sources}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_lv2_client}" "${_lv2_patch}")
