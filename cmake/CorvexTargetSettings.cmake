# How every target of the project is compiled, decided here once.
#
# corvex_target_settings(<target> [HIDDEN] [CXX_STANDARD <n>])
#   HIDDEN        hidden visibility, for the library, the host stand-in, the
#                 internal static libraries and the tool: a binary exports
#                 only what is marked for export. Test code keeps the
#                 default, since its probes and interposers export by name.
#   CXX_STANDARD  the standard to compile as, 17 unless given; 11 only for
#                 code that proves the public headers serve C++11 users.
# Static and object libraries are compiled position-independent: they end
# up in shared objects (the library, plugins, preloaded probes).
# The warning set below applies to every target; CORVEX_DPK_WARNINGS_AS_ERRORS
# makes any warning stop the build.

option(CORVEX_DPK_WARNINGS_AS_ERRORS "Treat compiler warnings as errors (on in the CI presets)" OFF)

function(corvex_target_settings target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "HIDDEN" "CXX_STANDARD" "")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "corvex_target_settings(${target}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT arg_CXX_STANDARD)
        set(arg_CXX_STANDARD 17)
    endif()
    set_target_properties(${target} PROPERTIES
        CXX_STANDARD ${arg_CXX_STANDARD}
        CXX_STANDARD_REQUIRED ON
        CXX_EXTENSIONS OFF)
    if(arg_HIDDEN)
        set_target_properties(${target} PROPERTIES
            CXX_VISIBILITY_PRESET hidden
            VISIBILITY_INLINES_HIDDEN ON)
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY")
        set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    endif()
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wformat=2 -Wshadow -Wcast-qual -Wold-style-cast)
    if(CORVEX_DPK_WARNINGS_AS_ERRORS)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

# The hardening flags that dpkg-buildflags gives the Debian packages, for
# release builds made outside them. The packages build with build type None
# and take their flags from dpkg-buildflags alone.
function(corvex_hardening target)
    set(release "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
    target_compile_options(${target} PRIVATE
        "$<${release}:-fstack-protector-strong;-fstack-clash-protection;-fcf-protection;-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "OBJECT_LIBRARY")
        target_link_options(${target} PRIVATE "$<${release}:LINKER:-z,relro;LINKER:-z,now>")
    endif()
endfunction()
