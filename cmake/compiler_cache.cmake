# Compiled objects kept in the user's compiler cache (ccache, when it is installed), so that a
# second build tree or a fresh clone of the project compiles only what changed. Paths under the
# source tree reach the compiler relative to the build folder and the debug information names
# them relative to the source tree, so an object does not depend on where the clone lies and one
# cached from another clone is byte for byte what the compiler would make here.
# FIRMWARE_COMPILER_CACHE=OFF builds without it; the coverage build never uses it (its count files
# name the build folder).
option(FIRMWARE_COMPILER_CACHE "Keep compiled objects in ccache's cache, if ccache is installed" ON)
find_program(CCACHE_PROGRAM ccache)
if(FIRMWARE_COMPILER_CACHE AND CCACHE_PROGRAM AND NOT FIRMWARE_COVERAGE)
  # The precompiled test header is checked by its contents; the firmware uses no __DATE__ or
  # __TIME__.
  set(compiler_cache_launcher
      ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${CCACHE_PROGRAM})
  foreach(lang C CXX)
    set(CMAKE_${lang}_COMPILER_LAUNCHER ${compiler_cache_launcher})
  endforeach()
  add_compile_options(-fdebug-prefix-map=${CMAKE_SOURCE_DIR}/=)
endif()
