# CMake generated Testfile for 
# Source directory: /work/main
# Build directory: /work/main/build/host
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("device")
subdirs("hal")
subdirs("startup")
subdirs("app")
subdirs("chipmodel")
subdirs("elf")
subdirs("host")
subdirs("board")
subdirs("tests")
subdirs("bench")
