# Cross toolchain for the Cortex-M4F target (arm-none-eabi, newlib-nano).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy)
set(CMAKE_SIZE arm-none-eabi-size)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(MCU_FLAGS "-mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard")
# Link-time optimisation: the whole image is optimised for size as one program. The functions a
# debugger or a test names keep their own bodies and names (FIRMWARE_NAMED_FUNCTION). The debug
# image (FIRMWARE_LTO OFF) is compiled file by file, so that each line's code stays its own.
if(DEFINED FIRMWARE_LTO AND NOT FIRMWARE_LTO)
  set(LTO_FLAGS "")
else()
  set(LTO_FLAGS "-flto")
endif()
# Debug information for a debugger on the board; it is not loaded, so flash and RAM do not change.
set(DEBUG_FLAGS "-g")
set(CMAKE_C_FLAGS_INIT "${MCU_FLAGS} ${LTO_FLAGS} ${DEBUG_FLAGS} -ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT
    "${MCU_FLAGS} ${LTO_FLAGS} ${DEBUG_FLAGS} -ffunction-sections -fdata-sections -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "${MCU_FLAGS} ${DEBUG_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${MCU_FLAGS} ${LTO_FLAGS} ${DEBUG_FLAGS} -specs=nano.specs -Wl,--gc-sections")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
