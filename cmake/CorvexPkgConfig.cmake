# corvex_pkg_config(<template> <name>): configures <template> into <name>.pc
# and installs it to ${libdir}/pkgconfig as part of <component>.
#
# The file finds its prefix from its own place (${pcfiledir}), so a tree
# installed under a staging prefix or unpacked with dpkg -x answers with its
# own paths. Templates use @pc_prefix@, @pc_libdir@ and @pc_includedir@.
function(corvex_pkg_config template name component)
    set(pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
    if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
        set(pc_prefix "${CMAKE_INSTALL_PREFIX}")
    else()
        # One ".." for each component of the relative pkgconfig directory.
        string(REGEX REPLACE "[^/]+" ".." up "${pc_dir}")
        set(pc_prefix "\${pcfiledir}/${up}")
    endif()
    foreach(dir LIBDIR INCLUDEDIR)
        string(TOLOWER "${dir}" var)
        if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
            set(pc_${var} "${CMAKE_INSTALL_${dir}}")
        else()
            set(pc_${var} "\${prefix}/${CMAKE_INSTALL_${dir}}")
        endif()
    endforeach()
    configure_file("${template}" "${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc" @ONLY)
    install(FILES "${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc"
        DESTINATION "${pc_dir}" COMPONENT ${component})
endfunction()
