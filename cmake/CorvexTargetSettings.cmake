# How every target of the project is compiled, decided here once.
#
# corvex_target_settings(<target> [SHIPPED | HIDDEN] [CXX_STANDARD <n>])
#   SHIPPED       code that ends in a shipped artefact: the library in both
#                 forms, the internal libraries built into them, the host
#                 stand-in and the tool. Hidden visibility, and the release
#                 hardening (corvex_hardening), so that no part of a shipped
#                 binary or of a plugin that carries the object goes without
#                 it. corvex_check_shipped() stops the configure step when a
#                 target of this project linked into one lacks it.
#   HIDDEN        hidden visibility alone: a binary exports only what is
#                 marked for export. For instrumented copies of shipped code
#                 (the fuzzers'). Test code keeps the default, since its
#                 probes and interposers export by name.
#   CXX_STANDARD  the standard to compile as, 17 unless given; 11 only for
#                 code that proves the public headers serve C++11 users.
# Static and object libraries are compiled position-independent: they end
# up in shared objects (the library, plugins, preloaded probes).
# The warning set below applies to every target; CORVEX_DPK_WARNINGS_AS_ERRORS
# makes any warning stop the build.

option(CORVEX_DPK_WARNINGS_AS_ERRORS "Treat compiler warnings as errors (on in the CI presets)" OFF)

function(corvex_target_settings target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "SHIPPED;HIDDEN" "CXX_STANDARD" "")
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
    if(arg_SHIPPED)
        corvex_hardening(${target})
        set_target_properties(${target} PROPERTIES CORVEX_SHIPPED ON)
    endif()
    if(arg_SHIPPED OR arg_HIDDEN)
        set_target_properties(${target} PROPERTIES
            CXX_VISIBILITY_PRESET hidden
            VISIBILITY_INLINES_HIDDEN ON)
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY")
        set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    endif()
    # 64-bit file offsets on 32-bit architectures too (i386): a file over
    # 2 GiB is opened, measured and sought like any other.
    target_compile_definitions(${target} PRIVATE _FILE_OFFSET_BITS=64)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wformat=2 -Wshadow -Wcast-qual -Wold-style-cast)
    if(CORVEX_DPK_WARNINGS_AS_ERRORS)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

# The hardening that dpkg-buildflags gives the Debian packages
# (hardening=+all, as debian/rules asks), for release builds made outside
# them; the packages build with build type None and take their flags from
# dpkg-buildflags alone, so that none is given twice. The code-generation
# flags go to the targets that dpkg gives them to: the stack clash probes
# on amd64, arm64 and 32-bit arm, the landing pads of indirect branches
# (CET) on amd64 and (BTI with return-address signing) on arm64; i386 and
# s390x have neither. Each also where the compiler takes it. Applied
# through corvex_target_settings(SHIPPED).
include(CheckCXXSourceCompiles)
function(corvex_hardening target)
    get_property(flags GLOBAL PROPERTY CORVEX_HARDENING_FLAGS)
    get_property(flags_known GLOBAL PROPERTY CORVEX_HARDENING_FLAGS SET)
    if(NOT flags_known)
        set(flags -fstack-protector-strong)
        # Each flag, then the targets it goes to, as the compiler defines them.
        set(candidates
            -fstack-clash-protection "defined(__x86_64__) || defined(__aarch64__) || defined(__arm__)"
            -fcf-protection "defined(__x86_64__)"
            -mbranch-protection=standard "defined(__aarch64__)")
        while(candidates)
            list(POP_FRONT candidates flag targets)
            string(MAKE_C_IDENTIFIER "CORVEX_HARDENING_TAKES${flag}" has_flag)
            # clang++ only warns of a flag for another target.
            set(CMAKE_REQUIRED_FLAGS "-Werror ${flag}")
            set(CMAKE_REQUIRED_QUIET ON)
            check_cxx_source_compiles("#if !(${targets})\n#error not a target of ${flag}\n#endif\nint main() { return 0; }" ${has_flag})
            if(${has_flag})
                list(APPEND flags ${flag})
            endif()
        endwhile()
        list(APPEND flags -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
        set_property(GLOBAL PROPERTY CORVEX_HARDENING_FLAGS ${flags})
    endif()
    set(release "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
    target_compile_options(${target} PRIVATE "$<${release}:${flags}>")
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(OBJECT|STATIC)_LIBRARY$")
        target_link_options(${target} PRIVATE "$<${release}:LINKER:-z,relro;LINKER:-z,now>")
    endif()
endfunction()

# corvex_check_shipped(<target>...): stops the configure step when a target
# of this project that the given shipped targets link, directly or through
# another, was not set up with corvex_target_settings(SHIPPED).
function(corvex_check_shipped)
    set(pending ${ARGN})
    set(seen "")
    while(pending)
        list(POP_FRONT pending target)
        get_target_property(aliased ${target} ALIASED_TARGET)
        if(aliased)
            set(target ${aliased})
        endif()
        if(target IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${target})
        get_target_property(imported ${target} IMPORTED)
        if(imported)
            # An imported target of this project (the relocatable object)
            # names the target it is made of.
            get_target_property(made_of ${target} CORVEX_MADE_OF)
            if(made_of)
                list(APPEND pending ${made_of})
            endif()
            continue()
        endif()
        get_target_property(shipped ${target} CORVEX_SHIPPED)
        if(NOT shipped)
            message(FATAL_ERROR "${target} ends in a shipped binary but is not set up as shipped code: "
                "give it corvex_target_settings(${target} SHIPPED), which hardens it")
        endif()
        get_target_property(links ${target} LINK_LIBRARIES)
        get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
        foreach(link IN LISTS links interface_links)
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
            if(TARGET "${link}")
                list(APPEND pending "${link}")
            endif()
        endforeach()
    endwhile()
endfunction()
