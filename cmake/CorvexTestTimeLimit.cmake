# The time limit of every test, so that no test can hang the suite. The
# tests' own waits end well within it (tests/support/deadline.h), with a
# message of what they waited for. A run on a much slower machine, or
# under an emulator, raises it when it configures:
#   cmake --preset default -DCORVEX_DPK_TEST_TIMEOUT=3000
# A test that has none fails the test time_limits.every_test_has_one
# (tests/check_time_limits.cmake).
set(CORVEX_DPK_TEST_TIMEOUT 300 CACHE STRING
    "Time limit of each test, in seconds; a test's own waits end well within it")
if(NOT CORVEX_DPK_TEST_TIMEOUT MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "CORVEX_DPK_TEST_TIMEOUT: ${CORVEX_DPK_TEST_TIMEOUT} is not a whole number of seconds above 0")
endif()

# corvex_test_time_limits()
# Gives every test of the current directory without a TIMEOUT of its own the
# limit. Deferred to the end of each directory that adds tests:
#   cmake_language(DEFER CALL corvex_test_time_limits)
function(corvex_test_time_limits)
    get_property(tests DIRECTORY PROPERTY TESTS)
    foreach(test IN LISTS tests)
        get_test_property(${test} TIMEOUT limit)
        if(NOT limit)
            set_tests_properties(${test} PROPERTIES TIMEOUT ${CORVEX_DPK_TEST_TIMEOUT})
        endif()
    endforeach()
endfunction()

# corvex_discover_tests(TARGET)
# The GoogleTest cases of TARGET as tests, each with the limit. Found when
# the tests run, which the directory's TESTS, and so the deferred call
# above, never list.
function(corvex_discover_tests target)
    include(GoogleTest)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT ${CORVEX_DPK_TEST_TIMEOUT} PROPERTIES TIMEOUT ${CORVEX_DPK_TEST_TIMEOUT})
endfunction()
