# Speed of the virtual board on the real image, next to the bare engine's.
if(TARGET board)
  add_executable(board-bench ${CMAKE_CURRENT_SOURCE_DIR}/board_bench.cpp)
  target_compile_definitions(board-bench PRIVATE FIRMWARE_IMAGE="${FIRMWARE_IMAGE}")
  target_link_libraries(board-bench PRIVATE board PkgConfig::UNICORN project_warnings)
endif()
