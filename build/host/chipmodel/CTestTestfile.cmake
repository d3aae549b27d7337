# CMake generated Testfile for 
# Source directory: /work/main/chipmodel
# Build directory: /work/main/build/host/chipmodel
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
