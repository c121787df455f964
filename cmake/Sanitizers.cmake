# MORVANE_SANITIZE builds everything in the tree, JUCE included, with the sanitizers
# named ("address,undefined" or "thread"): a report fails the program at once.
# MORVANE_FUZZ (clang only) adds libFuzzer's coverage to the same code and builds the
# fuzz targets.
set(MORVANE_SANITIZE "" CACHE STRING "Sanitizers for the whole build, e.g. address,undefined or thread")
option(MORVANE_FUZZ "Build the libFuzzer targets (clang)" OFF)

if(MORVANE_SANITIZE)
  add_compile_options(-fsanitize=${MORVANE_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${MORVANE_SANITIZE})
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    # Debug keeps JUCE's assertions; a little optimisation keeps the audio tests quick.
    add_compile_options(-O1)
  endif()
endif()

if(MORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "MORVANE_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
