if(TARGET firmware_app)
  add_executable(host-bench ${CMAKE_CURRENT_SOURCE_DIR}/host_bench.cpp)
  target_link_libraries(host-bench PRIVATE host_runtime firmware_app project_warnings)
endif()
