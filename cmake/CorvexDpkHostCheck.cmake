# Guards against installing the stand-in host beside the real one.
#
# An install into /usr/local puts the stand-in libcorvexd.so.15 in a
# directory that the loader searches before the system's own, so on a
# machine with the real host daemon it would take the place of the real
# library. The stand-in carries a mark that tells it from any other
# libcorvexd.so.15.

set(CORVEX_DPK_STANDIN_MARK "corvexd stand-in of Corvex Data Keeper")

# corvex_dpk_mark_standin(<target>): builds the mark into the stand-in.
function(corvex_dpk_mark_standin target)
    set(source "${PROJECT_BINARY_DIR}/generated/corvexd_standin_mark.cpp")
    file(CONFIGURE OUTPUT "${source}" CONTENT [[
// Lets a configure step tell this library from the real host's.
__attribute__((used)) static const char corvexd_standin_mark[] = "@CORVEX_DPK_STANDIN_MARK@";
]] @ONLY)
    target_sources(${target} PRIVATE "${source}")
endfunction()

# corvex_dpk_foreign_hosts(<out-var>): the libcorvexd.so.15 files on this
# system that are not the stand-in. Looks where the loader looks (its cache
# and the usual library directories), or only in
# CORVEX_DPK_SYSTEM_LIBRARY_DIRS when that is set.
function(corvex_dpk_foreign_hosts out_var)
    if(DEFINED CORVEX_DPK_SYSTEM_LIBRARY_DIRS)
        set(dirs ${CORVEX_DPK_SYSTEM_LIBRARY_DIRS})
    else()
        set(dirs /usr/local/lib /usr/local/lib64 /usr/lib /usr/lib64 /lib /lib64)
        if(CMAKE_LIBRARY_ARCHITECTURE)
            list(APPEND dirs "/usr/local/lib/${CMAKE_LIBRARY_ARCHITECTURE}"
                "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}" "/lib/${CMAKE_LIBRARY_ARCHITECTURE}")
        endif()
        find_program(ldconfig NAMES ldconfig PATHS /sbin /usr/sbin NO_CACHE)
        if(ldconfig)
            execute_process(COMMAND "${ldconfig}" -p OUTPUT_VARIABLE cache ERROR_QUIET)
            string(REGEX MATCHALL "libcorvexd\\.so\\.15 [^\n]*=> [^\n]+" entries "${cache}")
            foreach(entry IN LISTS entries)
                string(REGEX REPLACE ".*=> " "" file "${entry}")
                get_filename_component(dir "${file}" DIRECTORY)
                list(APPEND dirs "${dir}")
            endforeach()
        endif()
    endif()
    set(found "")
    foreach(dir IN LISTS dirs)
        set(file "${dir}/libcorvexd.so.15")
        if(NOT EXISTS "${file}")
            continue()
        endif()
        file(REAL_PATH "${file}" real)
        file(STRINGS "${real}" mark LIMIT_COUNT 1 REGEX "${CORVEX_DPK_STANDIN_MARK}")
        if(NOT mark)
            list(APPEND found "${file}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES found)
    set(${out_var} "${found}" PARENT_SCOPE)
endfunction()

# Stops the configure step when a real host library is found and the
# stand-in was not asked for explicitly.
function(corvex_dpk_refuse_beside_real_host)
    corvex_dpk_foreign_hosts(foreign)
    if(foreign)
        list(JOIN foreign ", " foreign)
        message(FATAL_ERROR
            "This system has a host library of its own (${foreign}). Installed, the "
            "stand-in libcorvexd.so.15 built here could take its place. Configure with "
            "-DCORVEX_DPK_BUILD_HOST_STANDIN=OFF to build against the installed host "
            "library, or with -DCORVEX_DPK_BUILD_HOST_STANDIN=ON to build the stand-in "
            "all the same.")
    endif()
endfunction()
