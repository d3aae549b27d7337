# Soak run of the virtual board: a million checked console lines, with the memory they cost.
if(TARGET board)
  add_executable(soak-bench ${CMAKE_CURRENT_SOURCE_DIR}/soak_bench.cpp)
  target_compile_definitions(soak-bench PRIVATE FIRMWARE_IMAGE="${FIRMWARE_IMAGE}")
  target_link_libraries(soak-bench PRIVATE board project_warnings)
endif()
