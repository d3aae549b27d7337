add_test([=[Smoke.InitTick]=]  /work/main/build/host/tests/hal/hal_core_tests [==[--gtest_filter=Smoke.InitTick]==] --gtest_also_run_disabled_tests)
set_tests_properties([=[Smoke.InitTick]=]  PROPERTIES WORKING_DIRECTORY /work/main/build/host/tests/hal SKIP_REGULAR_EXPRESSION [==[\[  SKIPPED \]]==])
set(  hal_core_tests_TESTS Smoke.InitTick)
