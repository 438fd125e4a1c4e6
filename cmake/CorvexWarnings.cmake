# The project's warning set, applied per target.
function(corvex_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wformat=2 -Wshadow -Wcast-qual -Wold-style-cast)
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
