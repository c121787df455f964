# System libraries: Rubber Band, and the codecs Debian's JUCE leaves to the system.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MORVANE_DEPS REQUIRED IMPORTED_TARGET
  libpng libjpeg flac vorbis vorbisenc vorbisfile ogg zlib
  alsa freetype2 fontconfig)

add_library(morvane_system_libs INTERFACE)
add_library(morvane::system_libs ALIAS morvane_system_libs)
include(${CMAKE_CURRENT_LIST_DIR}/RubberBandMemory.cmake)
target_link_libraries(morvane_system_libs INTERFACE morvane_rubberband PkgConfig::MORVANE_DEPS)
