# Repeated builds (CI, sanitizer trees, the README commands) reuse compiled JUCE modules.
find_program(MORVANE_CCACHE ccache)
if(MORVANE_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER "${MORVANE_CCACHE}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${MORVANE_CCACHE}")
endif()
