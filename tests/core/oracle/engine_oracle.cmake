# The engine oracle as a library: the core and Debian's Unicorn engine run from the same state,
# for the differential test and the differential fuzz target. Nothing of the product links it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET unicorn)
add_library(engine_oracle STATIC ${CMAKE_SOURCE_DIR}/tests/core/oracle/engine_oracle.cpp)
target_include_directories(engine_oracle PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(engine_oracle PUBLIC core PkgConfig::UNICORN PRIVATE project_warnings)
if(FIRMWARE_FUZZ)
  # In a fuzz target the coverage that guides the fuzzer is the core's: the oracle's own loops
  # over 64 KiB of RAM are not instrumented.
  target_compile_options(engine_oracle PRIVATE -fno-sanitize=fuzzer-no-link)
endif()
