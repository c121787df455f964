# Repeated builds (CI, sanitizer trees, the README commands) reuse compiled JUCE modules,
# also from another clone: paths under the source tree are hashed relative to it, and
# debug builds do not hash the folder they are built in.
# The main job's tree leaves it off (scripts/common.sh).
option(MORVANE_USE_CCACHE "Compile through ccache when it is installed" ON)
if(MORVANE_USE_CCACHE)
  find_program(MORVANE_CCACHE ccache)
endif()
if(MORVANE_USE_CCACHE AND MORVANE_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${MORVANE_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()
