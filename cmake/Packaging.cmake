# What Morvane installs, where Debian puts such things, and the Debian package made of it
# with CPack's DEB generator (bash scripts/package.sh -> morvane_<version>_amd64.deb).
#
# The build also makes what the desktop needs (icons drawn by morvane-make-background,
# the AppStream metadata) and the compressed man pages and changelog, so that the user
# install of scripts/morvane.sh and the package take the same files.

set(MORVANE_APP_ID "org.example.morvane")
set(MORVANE_PACKAGE_CONTACT "Morvane Audio <packages@morvane.example.org>")
# The date of this version's release, for the AppStream metadata and the changelog.
set(MORVANE_RELEASE_DATE "2026-12-13")

# Where VST 3 hosts on Linux look for presets shared by all users (the user's own are
# in ~/.vst3/presets/<company>/<plug-in>/). The factory presets are installed there from
# MORVANE_VST3_PRESET_FILES (cmake/Vst3Presets.cmake makes them; tests/package/files.txt,
# the package's file list, names them).
set(MORVANE_VST3_SYSTEM_PRESET_DIR "share/vst3/presets/Morvane Audio/Morvane")

# Every size the hicolor theme lists for application icons up to 512.
set(MORVANE_ICON_SIZES 16 22 24 32 48 64 128 256 512)

set(packaging_src ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(MORVANE_DESKTOP_DIR ${CMAKE_BINARY_DIR}/desktop)

# Icons, drawn from the artwork by our own tool.
set(icon_files "")
foreach(size IN LISTS MORVANE_ICON_SIZES)
  set(icon ${MORVANE_DESKTOP_DIR}/icons/hicolor/${size}x${size}/apps/${MORVANE_APP_ID}.png)
  add_custom_command(OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${MORVANE_DESKTOP_DIR}/icons/hicolor/${size}x${size}/apps
    COMMAND sh -c "\"$1\" --icon ${size} \"$2\" >/dev/null" sh $<TARGET_FILE:morvane-make-background> ${icon}
    DEPENDS morvane-make-background
    VERBATIM)
  list(APPEND icon_files ${icon})
endforeach()

# The AppStream screenshot is the editor as the end-to-end run captured it
# (docs/editor.png); its size is read from the PNG's header.
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/docs/editor.png png_header LIMIT 24 HEX)
string(SUBSTRING "${png_header}" 32 8 width_hex)
string(SUBSTRING "${png_header}" 40 8 height_hex)
math(EXPR MORVANE_SCREENSHOT_WIDTH "0x${width_hex}")
math(EXPR MORVANE_SCREENSHOT_HEIGHT "0x${height_hex}")
configure_file(${packaging_src}/${MORVANE_APP_ID}.metainfo.xml.in
  ${MORVANE_DESKTOP_DIR}/${MORVANE_APP_ID}.metainfo.xml @ONLY)
configure_file(${packaging_src}/${MORVANE_APP_ID}.desktop
  ${MORVANE_DESKTOP_DIR}/${MORVANE_APP_ID}.desktop COPYONLY)

# Man pages and the changelog, compressed as Debian ships them (no name or time stamp
# in the gzip header, so a rebuild makes the same bytes).
set(MORVANE_VERSION ${PROJECT_VERSION})
execute_process(COMMAND date -u -R -d "${MORVANE_RELEASE_DATE} 12:00"
  OUTPUT_VARIABLE MORVANE_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE)
set(compressed_docs "")
foreach(page morvane-render.1 Morvane.1 changelog)
  if(EXISTS ${packaging_src}/${page}.in)
    configure_file(${packaging_src}/${page}.in ${CMAKE_BINARY_DIR}/packaging/${page} @ONLY)
  else()
    configure_file(${packaging_src}/${page} ${CMAKE_BINARY_DIR}/packaging/${page} @ONLY)
  endif()
  set(gz ${CMAKE_BINARY_DIR}/packaging/${page}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND sh -c "gzip -9 -n -c \"$1\" > \"$2\"" sh ${CMAKE_BINARY_DIR}/packaging/${page} ${gz}
    DEPENDS ${CMAKE_BINARY_DIR}/packaging/${page}
    VERBATIM)
  list(APPEND compressed_docs ${gz})
endforeach()

add_custom_target(morvane_desktop_files ALL DEPENDS ${icon_files} ${compressed_docs})

# --- install layout ---------------------------------------------------------------
set(artefacts $<TARGET_FILE_DIR:Morvane>)
install(DIRECTORY ${artefacts}/VST3/Morvane.vst3 DESTINATION lib/vst3)
install(DIRECTORY ${artefacts}/LV2/Morvane.lv2 DESTINATION lib/lv2)
install(TARGETS Morvane_Standalone morvane-render RUNTIME DESTINATION bin)
# install(TARGETS) strips the programs when asked to; the plug-ins' shared objects are
# stripped here the way Debian strips shared libraries, and the compiler's notes go from
# all four.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(binary lib/vst3/Morvane.vst3/Contents/x86_64-linux/Morvane.so lib/lv2/Morvane.lv2/libMorvane.so
                   bin/Morvane bin/morvane-render)
      set(unneeded \"\")
      if(binary MATCHES [[\\.so$]])
        set(unneeded --strip-unneeded)
      endif()
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note \${unneeded}
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${binary}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")
if(MORVANE_VST3_PRESET_FILES)
  install(FILES ${MORVANE_VST3_PRESET_FILES} DESTINATION "${MORVANE_VST3_SYSTEM_PRESET_DIR}")
endif()

install(FILES ${MORVANE_DESKTOP_DIR}/${MORVANE_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${MORVANE_DESKTOP_DIR}/${MORVANE_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(DIRECTORY ${MORVANE_DESKTOP_DIR}/icons DESTINATION share)
install(FILES ${CMAKE_BINARY_DIR}/packaging/morvane-render.1.gz ${CMAKE_BINARY_DIR}/packaging/Morvane.1.gz
  DESTINATION share/man/man1)
install(FILES ${packaging_src}/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DESTINATION share/doc/morvane)

# --- the Debian package -----------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Morvane Audio")
set(CPACK_PACKAGE_CONTACT "${MORVANE_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time harmonizer plug-in (VST3, LV2, standalone)")
set(CPACK_PACKAGE_DESCRIPTION
  "Morvane adds two pitch-shifted voices to its input, a low voice shifted down
and a high voice shifted up, each by an interval from a minor second to an
octave. It sets their volumes and mixes them with the dry signal, delayed by
exactly the voices' latency.

This package has the VST3 and LV2 plug-ins, the standalone application and
morvane-render, which harmonizes audio files from the command line.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://morvane.example.org")
# dpkg-shlibdeps works out the runtime libraries the binaries link. JUCE opens the X11
# libraries itself when a window is made, which no tool can see: X11 and its extension
# library are needed for any window, the others add cursors, several screens and keeping
# the screen saver off.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libxcursor1, libxinerama1, libxrandr2, libxss1")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_THREADS 0)
include(CPack)
