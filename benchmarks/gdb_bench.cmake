# Going back on the board under a debugger: what a checkpoint costs and how long going back takes.
if(TARGET board_gdb)
  add_executable(gdb-bench ${CMAKE_CURRENT_SOURCE_DIR}/gdb_bench.cpp)
  target_build_paths(gdb-bench firmware_image ${FIRMWARE_IMAGE})
  target_link_libraries(gdb-bench PRIVATE board_gdb project_warnings)
endif()
