# The tests' own files go under this build folder: every test runs with TMPDIR set to a folder
# of it, which a first test empties and a last one checks, together with the source tree: each
# test removes what it made, on every path, and none writes into the tree.
set(TEST_TMPDIR ${CMAKE_BINARY_DIR}/test-tmp)
set(test_files_script ${CMAKE_SOURCE_DIR}/tests/scripts/test_files.sh)
add_test(NAME test_files.start COMMAND bash ${test_files_script} start ${TEST_TMPDIR}
                                       ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
add_test(NAME test_files.left_behind COMMAND bash ${test_files_script} check ${TEST_TMPDIR}
                                             ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(test_files.start PROPERTIES FIXTURES_SETUP test_files)
set_tests_properties(test_files.left_behind PROPERTIES FIXTURES_CLEANUP test_files)

# What a test of GoogleTest's gets (gtest_discover_tests takes it as its PROPERTIES).
set(TEST_FILES_PROPERTIES ENVIRONMENT TMPDIR=${TEST_TMPDIR} FIXTURES_REQUIRED test_files)

# The same for tests added with add_test, in the folder that adds them; Python writes no byte
# code beside the scripts it runs.
function(use_test_files)
  set_tests_properties(${ARGN} PROPERTIES FIXTURES_REQUIRED test_files
                       ENVIRONMENT "TMPDIR=${TEST_TMPDIR};PYTHONDONTWRITEBYTECODE=1")
endfunction()
