# Checks that every test of a build tree has a time limit of its own, as
# ctest lists them (GoogleTest cases included): a test added in a directory
# without the deferred corvex_test_time_limits(), or discovered other than
# through corvex_discover_tests(), would have none, and could hang the suite
# (cmake/CorvexTestTimeLimit.cmake).
#   cmake -DCTEST=ctest -DBUILD_DIR=build/default -P check_time_limits.cmake

execute_process(COMMAND "${CTEST}" --show-only=json-v1 --test-dir "${BUILD_DIR}"
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "ctest --show-only=json-v1 --test-dir ${BUILD_DIR} failed (${status}):\n${errors}")
endif()

set(without)
string(JSON tests LENGTH "${listing}" tests)
math(EXPR last "${tests} - 1")
foreach(t RANGE ${last})
    # Each test taken out once: the listing is long.
    string(JSON test GET "${listing}" tests ${t})
    string(JSON name GET "${test}" name)
    set(limit 0)
    string(JSON properties ERROR_VARIABLE no_properties LENGTH "${test}" properties)
    if(NOT no_properties AND properties GREATER 0)
        math(EXPR last_property "${properties} - 1")
        foreach(p RANGE ${last_property})
            string(JSON property GET "${test}" properties ${p} name)
            if(property STREQUAL "TIMEOUT")
                string(JSON limit GET "${test}" properties ${p} value)
            endif()
        endforeach()
    endif()
    # A TIMEOUT of 0 is no limit.
    if(NOT limit GREATER 0)
        list(APPEND without "${name}")
    endif()
endforeach()

if(without)
    list(JOIN without "\n  " names)
    message(FATAL_ERROR "tests without a time limit of their own:\n  ${names}\n"
        "Add cmake_language(DEFER CALL corvex_test_time_limits) to the directory that adds them, "
        "or find GoogleTest cases with corvex_discover_tests().")
endif()
message(STATUS "every test of ${BUILD_DIR} has a time limit")
