# corvex_dpk_encrypt_files(<target> FILES <file>...
#                          [OUTPUT_DIRECTORY <dir>] [OUTPUT_VARIABLE <var>])
#
# Adds <target>, built by default, which enciphers each file (relative to the
# current source directory) with the corvex-dpk tool into <dir>/<file
# name>.cvx (<dir> relative to the current binary directory, the default);
# a changed file or a changed tool enciphers again. <var> gets the list of
# enciphered files at once, for install(FILES).
#
# The tool is Corvex::corvex-dpk-tool: the one being built inside this
# project's build, the installed one beside the CMake package otherwise. Its
# keystream is that of its build, so the files load through a library built
# with the same CORVEX_DPK_KEYSTREAM_FILE.

function(corvex_dpk_encrypt_files target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT_DIRECTORY;OUTPUT_VARIABLE" "FILES")
    set(caller "corvex_dpk_encrypt_files(${target})")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "${caller}: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT arg_FILES)
        message(FATAL_ERROR "${caller}: no FILES given")
    endif()
    if(NOT TARGET Corvex::corvex-dpk-tool)
        message(FATAL_ERROR "${caller}: the tool corvex-dpk is not installed beside the "
            "CorvexDpk package (${CorvexDpk_DIR}); install the corvex-dpk package, or the "
            "tool component of the same build")
    endif()
    if(NOT DEFINED arg_OUTPUT_DIRECTORY)
        set(arg_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    endif()
    cmake_path(ABSOLUTE_PATH arg_OUTPUT_DIRECTORY
        BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" NORMALIZE)

    set(outputs "")
    foreach(file IN LISTS arg_FILES)
        cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
            NORMALIZE OUTPUT_VARIABLE source)
        if(NOT EXISTS "${source}" OR IS_DIRECTORY "${source}")
            message(FATAL_ERROR "${caller}: no such file: ${source}")
        endif()
        cmake_path(GET source FILENAME name)
        set(output "${arg_OUTPUT_DIRECTORY}/${name}.cvx")
        # Two inputs of one name would write the same output.
        if(output IN_LIST outputs)
            message(FATAL_ERROR "${caller}: two files named \"${name}\" would both become ${output}")
        endif()
        list(APPEND outputs "${output}")
        add_custom_command(OUTPUT "${output}"
            COMMAND Corvex::corvex-dpk-tool -m encrypt -i "${source}" -o "${output}"
            DEPENDS "${source}" Corvex::corvex-dpk-tool
            COMMENT "Enciphering ${file}"
            VERBATIM)
    endforeach()

    file(MAKE_DIRECTORY "${arg_OUTPUT_DIRECTORY}")
    add_custom_target(${target} ALL DEPENDS ${outputs})
    if(DEFINED arg_OUTPUT_VARIABLE)
        set(${arg_OUTPUT_VARIABLE} "${outputs}" PARENT_SCOPE)
    endif()
endfunction()
