# Configures the project with a keystream file of the wrong size and expects
# the configure step to stop with a clear message.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P check_keystream_setting.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(WRITE "${WORK_DIR}/short.bin" "only a few bytes")
execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/build" -G Ninja
        -DCORVEX_DPK_BUILD_TESTS=OFF -DCORVEX_DPK_KEYSTREAM_FILE=${WORK_DIR}/short.bin
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE "${WORK_DIR}")
if(rc EQUAL 0)
    message(FATAL_ERROR "configuring with a 16-byte keystream file succeeded")
endif()
# CMake wraps long messages: compare with the white space folded.
string(REGEX REPLACE "[ \t\r\n]+" " " err_folded "${err}")
if(NOT err_folded MATCHES "holds 16 bytes; a keystream file must hold exactly 512")
    message(FATAL_ERROR "unexpected configure error:\n${err}")
endif()
message(STATUS "a keystream file of the wrong size stops the configure step")
