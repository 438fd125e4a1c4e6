# Configures the project with no build type, once as the top-level project
# and once inside another, and expects Release only for the first: a project
# that includes this one keeps its own choice.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P check_build_type.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/parent")
file(WRITE "${WORK_DIR}/parent/CMakeLists.txt" "
cmake_minimum_required(VERSION 3.25)
project(Parent LANGUAGES CXX)
add_subdirectory(\"${SOURCE_DIR}\" corvex-dpk)
")

function(expect_build_type name source expected)
    set(build "${WORK_DIR}/${name}")
    # The environment's CMAKE_BUILD_TYPE would stand in for a missing one.
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -E env --unset=CMAKE_BUILD_TYPE
            "${CMAKE_COMMAND}" -S "${source}" -B "${build}" -G Ninja
            -DCORVEX_DPK_BUILD_TESTS=OFF -DCORVEX_DPK_BUILD_BENCHMARKS=OFF
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "configuring the ${name} project failed:\n${err}")
    endif()
    file(STRINGS "${build}/CMakeCache.txt" line REGEX "^CMAKE_BUILD_TYPE:")
    string(REGEX REPLACE "^[^=]*=" "" found "${line}")
    if(NOT found STREQUAL expected)
        message(FATAL_ERROR "the ${name} project, configured with no build type, has \"${found}\"; expected \"${expected}\"")
    endif()
    message(STATUS "the ${name} project, configured with no build type, has \"${found}\"")
endfunction()

expect_build_type(top-level "${SOURCE_DIR}" Release)
expect_build_type(including "${WORK_DIR}/parent" "")
file(REMOVE_RECURSE "${WORK_DIR}")
