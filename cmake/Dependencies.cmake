# System libraries: Rubber Band, and the codecs Debian's JUCE leaves to the system.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MORVANE_DEPS REQUIRED IMPORTED_TARGET
  rubberband>=3.0
  libpng libjpeg flac vorbis vorbisenc vorbisfile ogg zlib
  alsa freetype2 fontconfig)

add_library(morvane_system_libs INTERFACE)
add_library(morvane::system_libs ALIAS morvane_system_libs)
target_link_libraries(morvane_system_libs INTERFACE PkgConfig::MORVANE_DEPS)
