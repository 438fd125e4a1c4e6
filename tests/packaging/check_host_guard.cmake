# Configures the project on a system that has a libcorvexd.so.15 of its own
# and expects the stand-in to be refused unless it is asked for; the
# stand-in itself, found installed, is no reason to stop.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DSTANDIN=<built stand-in> -P check_host_guard.cmake
cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/foreign" "${WORK_DIR}/ours")
file(WRITE "${WORK_DIR}/foreign/libcorvexd.so.15" "the real host's library\n")
file(COPY_FILE "${STANDIN}" "${WORK_DIR}/ours/libcorvexd.so.15")

# system directory | extra setting | expected to configure | part of the error
set(cases
    "foreign||NO|-DCORVEX_DPK_BUILD_HOST_STANDIN=OFF"
    "foreign|-DCORVEX_DPK_BUILD_HOST_STANDIN=ON|YES|"
    "ours||YES|")
set(failures 0)
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 dir)
    list(GET case 1 setting)
    list(GET case 2 expect_ok)
    list(GET case 3 expected_text)
    file(REMOVE_RECURSE "${WORK_DIR}/build")
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/build" -G Ninja
            -DCORVEX_DPK_BUILD_TESTS=OFF -DCORVEX_DPK_BUILD_BENCHMARKS=OFF
            -DCORVEX_DPK_SYSTEM_LIBRARY_DIRS=${WORK_DIR}/${dir} ${setting}
        RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    string(REGEX REPLACE "[ \t\r\n]+" " " err_folded "${err}")
    if(rc EQUAL 0)
        set(ok YES)
    else()
        set(ok NO)
    endif()
    if(NOT ok STREQUAL expect_ok)
        message(SEND_ERROR "${dir} library, setting \"${setting}\": configured ${ok}, expected ${expect_ok}:\n${err}")
        math(EXPR failures "${failures} + 1")
    elseif(expected_text AND NOT err_folded MATCHES "${WORK_DIR}/${dir}/libcorvexd.so.15.*${expected_text}")
        message(SEND_ERROR "${dir} library: the error does not name the file and ${expected_text}:\n${err}")
        math(EXPR failures "${failures} + 1")
    endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
if(failures EQUAL 0)
    message(STATUS "the stand-in is refused beside a real host library unless asked for")
endif()
