# Warnings are errors in both builds.
add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE
  -Wall -Wextra -Werror -Wshadow -Wcast-align -Wdouble-promotion -Wformat=2
  -Wimplicit-fallthrough -Wundef -Wmissing-declarations
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual>
  # clang (the fuzz targets' compiler) warns of unused constants, which g++ leaves alone.
  $<$<CXX_COMPILER_ID:Clang>:-Wno-unused-const-variable>)
