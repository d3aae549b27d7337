#pragma once

// Paths of this build, defined per program by target_build_paths() (cmake/build_paths.cmake) in a
// generated source of its own. A program uses only those its target defines.
namespace build_paths {

// Built here: the firmware image (target build), its unoptimised twin, the host program, the
// virtual board, the board tests' small images, the chip's register description, the source tree.
extern const char* const firmware_image;
extern const char* const firmware_debug_image;
extern const char* const firmware_host_program;
extern const char* const virtual_board;
extern const char* const board_fixtures;
extern const char* const chip_svd;
extern const char* const source_dir;
// The benchmarks' own small images.
extern const char* const loop_image;
extern const char* const reset_image;
// Installed tools the tests run.
extern const char* const system_python;
extern const char* const gdb_multiarch;
extern const char* const qemu_system_arm;
extern const char* const arm_gcc;
extern const char* const arm_objdump;

}  // namespace build_paths
