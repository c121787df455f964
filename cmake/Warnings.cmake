# Warnings apply to our own sources only. The shared-code target also compiles JUCE's
# module sources, so the flags go on our files, and JUCE's headers come in as system
# headers (GCC drops a -I for a directory that is also given with -isystem).
function(morvane_enable_warnings target)
  set(sources ${ARGN})
  if(sources)
    set_source_files_properties(${sources} TARGET_DIRECTORY ${target}
      PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra;-Wshadow;-Wnon-virtual-dtor")
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor)
  endif()
  target_include_directories(${target} SYSTEM PRIVATE "${JUCE_MODULES_DIR}")
endfunction()
