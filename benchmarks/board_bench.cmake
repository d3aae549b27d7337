# Speed of the virtual board on the real image and on a loop image of its own, next to the bare
# engine's on the same loop.
if(TARGET board)
  # The bare engine's figures, beside the board's: the engine is the benchmark's own.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET unicorn)
  find_program(ARM_NONE_EABI_GCC arm-none-eabi-gcc REQUIRED)
  set(loop_image ${CMAKE_CURRENT_BINARY_DIR}/memory_loop.elf)
  add_custom_command(
    OUTPUT ${loop_image}
    COMMAND ${ARM_NONE_EABI_GCC} -mcpu=cortex-m4 -mthumb -nostdlib -nostartfiles -Wl,--entry=memory_loop
            -T ${PROJECT_SOURCE_DIR}/tests/board/fixtures/fixture.ld
            ${CMAKE_CURRENT_SOURCE_DIR}/memory_loop.S -o ${loop_image}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/memory_loop.S
            ${PROJECT_SOURCE_DIR}/tests/board/fixtures/fixture.ld
    COMMENT "Assembling the board benchmark's loop image"
    VERBATIM)
  add_custom_target(board_bench_loop_image DEPENDS ${loop_image})
  add_executable(board-bench ${CMAKE_CURRENT_SOURCE_DIR}/board_bench.cpp)
  add_dependencies(board-bench board_bench_loop_image)
  target_build_paths(board-bench firmware_image ${FIRMWARE_IMAGE} loop_image ${loop_image})
  target_link_libraries(board-bench PRIVATE board profile PkgConfig::UNICORN project_warnings)
endif()
