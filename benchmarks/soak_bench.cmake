# Soak run of the virtual board: a million checked console lines, with the memory they cost; and
# a loop of system resets, with the memory it costs.
if(TARGET board)
  find_program(ARM_NONE_EABI_GCC arm-none-eabi-gcc REQUIRED)
  set(reset_image ${CMAKE_CURRENT_BINARY_DIR}/reset_loop.elf)
  add_custom_command(
    OUTPUT ${reset_image}
    COMMAND ${ARM_NONE_EABI_GCC} -mcpu=cortex-m4 -mthumb -nostdlib -nostartfiles -Wl,--entry=reset_loop
            -T ${PROJECT_SOURCE_DIR}/tests/board/fixtures/fixture.ld
            ${CMAKE_CURRENT_SOURCE_DIR}/reset_loop.S -o ${reset_image}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/reset_loop.S
            ${PROJECT_SOURCE_DIR}/tests/board/fixtures/fixture.ld
    COMMENT "Assembling the soak benchmark's reset loop image"
    VERBATIM)
  add_custom_target(soak_bench_reset_image DEPENDS ${reset_image})
  add_executable(soak-bench ${CMAKE_CURRENT_SOURCE_DIR}/soak_bench.cpp)
  add_dependencies(soak-bench soak_bench_reset_image)
  target_build_paths(soak-bench firmware_image ${FIRMWARE_IMAGE} reset_image ${reset_image})
  target_link_libraries(soak-bench PRIVATE board project_warnings)
endif()
