# Rubber Band, linked from Debian's static library with its own calls to posix_memalign, free,
# operator new and operator delete renamed to src/engine/RubberBandMemory.cpp's
# (rubberband-allocation.syms), so that what its resampler allocates and frees on the audio
# thread comes from a fixed pool and a queue instead of the C library, and what a stretcher
# takes when it is built comes from a region of its own (see RubberBandMemory.h). Its calls
# alone are renamed, in a copy in the build tree: the rest of the process allocates as before,
# and nothing of the library changes but where those blocks come from.
pkg_check_modules(MORVANE_RUBBERBAND REQUIRED rubberband>=3.0)
pkg_get_variable(_rubberband_libdir rubberband libdir)
set(_rubberband_archive "${_rubberband_libdir}/librubberband.a")
set(_rubberband_syms "${CMAKE_CURRENT_LIST_DIR}/rubberband-allocation.syms")
set(_rubberband_renamed "${CMAKE_BINARY_DIR}/rubberband/librubberband-morvane.a")
if(NOT EXISTS "${_rubberband_archive}")
  message(FATAL_ERROR "Rubber Band's static library is not at ${_rubberband_archive} (librubberband-dev)")
endif()
if(NOT EXISTS "${_rubberband_renamed}" OR "${_rubberband_archive}" IS_NEWER_THAN "${_rubberband_renamed}"
   OR "${_rubberband_syms}" IS_NEWER_THAN "${_rubberband_renamed}")
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/rubberband")
  execute_process(
    COMMAND "${CMAKE_OBJCOPY}" "--redefine-syms=${_rubberband_syms}" "${_rubberband_archive}" "${_rubberband_renamed}"
    RESULT_VARIABLE _objcopy_result)
  if(NOT _objcopy_result EQUAL 0)
    message(FATAL_ERROR "objcopy could not rename Rubber Band's allocation calls (${_objcopy_result})")
  endif()
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_rubberband_archive}" "${_rubberband_syms}")

add_library(morvane_rubberband_library STATIC IMPORTED)
set_target_properties(morvane_rubberband_library PROPERTIES
  IMPORTED_LOCATION "${_rubberband_renamed}"
  INTERFACE_INCLUDE_DIRECTORIES "${MORVANE_RUBBERBAND_INCLUDE_DIRS}")

# After the library on every link line, so that its renamed calls find their definitions.
add_library(morvane_rubberband_memory STATIC "${CMAKE_SOURCE_DIR}/src/engine/RubberBandMemory.cpp")
target_include_directories(morvane_rubberband_memory PUBLIC "${CMAKE_SOURCE_DIR}/src")
target_compile_features(morvane_rubberband_memory PUBLIC cxx_std_17)
target_compile_options(morvane_rubberband_memory PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor)
set_target_properties(morvane_rubberband_memory PROPERTIES POSITION_INDEPENDENT_CODE ON)

add_library(morvane_rubberband INTERFACE)
target_link_libraries(morvane_rubberband INTERFACE morvane_rubberband_library morvane_rubberband_memory)
# Kept inside the plug-in: a host that has Rubber Band loaded itself (Ardour has) must not
# bind our calls to its copy, nor its calls to ours; nor the host's frees to our operator
# delete.
target_link_options(morvane_rubberband INTERFACE
  "LINKER:--exclude-libs,librubberband-morvane.a:libmorvane_rubberband_memory.a")
