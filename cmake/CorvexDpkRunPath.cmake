# Run paths of the shipped binaries.
#
# Installed into a prefix of its own (/opt/corvex, a home directory), the
# tool and the library find their libraries through a run path relative to
# $ORIGIN, so the tree works wherever it is installed or moved, without
# LD_LIBRARY_PATH. Installed under /usr or /usr/local, they carry none: the
# loader searches there anyway, and Debian forbids run paths in its packages.
#
# The binaries are linked with that run path in the build tree too, where
# the libraries sit in the same relative place (${CMAKE_INSTALL_LIBDIR} of
# the build directory), so that installing copies them as they are. Editing
# the run path at install time would leave an empty entry in the build
# tree's, which makes the loader search the current directory.

set(CORVEX_DPK_SYSTEM_PREFIXES / /usr /usr/local)

# corvex_dpk_run_path(<target>...): libraries go to the build tree's
# library directory, and every target gets the install tree's run path.
function(corvex_dpk_run_path)
    file(RELATIVE_PATH bin_to_lib "/${CMAKE_INSTALL_BINDIR}" "/${CMAKE_INSTALL_LIBDIR}")
    # An installed host library outside the loader's own directories is
    # found where the build found it.
    set(host_dir "")
    if(NOT CORVEX_DPK_BUILD_HOST_STANDIN)
        get_filename_component(host_dir "${Corvexd_LIBRARY}" DIRECTORY)
        if(host_dir IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
            set(host_dir "")
        endif()
    endif()
    foreach(target IN LISTS ARGN)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "EXECUTABLE")
            # The tool stays in its own directory of the build tree, one
            # level down like bin/ in the install tree.
            set(origin "$ORIGIN/${bin_to_lib}")
        else()
            set(origin "$ORIGIN")
            set_target_properties(${target} PROPERTIES
                LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR}")
        endif()
        set_target_properties(${target} PROPERTIES
            BUILD_WITH_INSTALL_RPATH ON
            INSTALL_RPATH "${origin};${host_dir}")
    endforeach()
endfunction()

# corvex_dpk_drop_run_path(<file>... COMPONENT <component>): at install
# time, removes the run path of the installed files (relative to the prefix)
# when the prefix, the one given to cmake --install if any, is a system one.
function(corvex_dpk_drop_run_path)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" COMPONENT "")
    list(JOIN CORVEX_DPK_SYSTEM_PREFIXES "|" system_prefixes)
    foreach(file IN LISTS arg_UNPARSED_ARGUMENTS)
        set(code [=[
set(corvex_dpk_prefix "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "(.)/+$" "\\1" corvex_dpk_prefix "${corvex_dpk_prefix}")
if(corvex_dpk_prefix MATCHES "^(@system_prefixes@)$")
    file(RPATH_REMOVE FILE "$ENV{DESTDIR}${corvex_dpk_prefix}/@file@")
endif()
]=])
        string(CONFIGURE "${code}" code @ONLY)
        install(CODE "${code}" COMPONENT ${arg_COMPONENT})
    endforeach()
endfunction()
