# Debian packages through CPack, one per install component:
#   libcorvex-dpk1     runtime            libcorvex-dpk.so.1
#   libcorvex-dpk-dev  development        header, .so link, relocatable object,
#                                         CMake package, corvex-dpk.pc
#   corvex-dpk         tool               the program, its manual page and
#                                         bash completion
#   libcorvexd15       host               the stand-in libcorvexd.so.15
#   libcorvexd-dev     host-development   its header, .so link, corvexd.pc,
#                                         CMake package Corvexd
# The stand-in host gets packages of its own: on a machine with the real
# host daemon, whose package owns libcorvexd.so.15, it must stay out while
# ours still install.
#   cmake --workflow --preset package

set(CORVEX_DPK_DEB_HOST_DEPENDS "" CACHE STRING
    "Debian dependency on the installed host library when the stand-in is not built (for example \"corvexd (>= 15)\")")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvex-dpk)
set(CPACK_PACKAGE_VENDOR "${CORVEX_DPK_PRODUCT_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# Each package has a summary line of its own (its description's first line);
# an empty common summary keeps CPack from putting one line before them all.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_CONTACT "Corvex Data Keeper developers <dev@corvex-dpk.invalid>")
# Packages install where the build installs; the package preset says /usr.
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_COMPONENTS_ALL runtime development tool)
if(CORVEX_DPK_BUILD_HOST_STANDIN)
    list(APPEND CPACK_COMPONENTS_ALL host host-development)
endif()

# Libraries with a soname ship a shlibs file, so that packages built
# against them depend on a version at least as new.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

# Dependencies on the system's libraries come from dpkg-shlibdeps, which
# needs to find our own libraries in the build tree; it knows no package
# for them, so those dependencies are written out below.
find_program(CORVEX_DPK_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(CORVEX_DPK_FILE file)
if(CORVEX_DPK_DPKG_SHLIBDEPS AND CORVEX_DPK_FILE)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    get_target_property(dirs corvex-dpk BINARY_DIR)
    if(CORVEX_DPK_BUILD_HOST_STANDIN)
        get_target_property(host_dir corvexd BINARY_DIR)
    else()
        get_filename_component(host_dir "${Corvexd_LIBRARY}" DIRECTORY)
    endif()
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${dirs};${host_dir}")
    set(system_libs "")
    set(system_host_libs "")
else()
    message(STATUS "dpkg-shlibdeps or file not found: Debian dependencies on system libraries are written out")
    set(system_libs ", libc6, libgcc-s1, libstdc++6")
    set(system_host_libs "${system_libs}, libgcrypt20")
endif()

set(version "${PROJECT_VERSION}")
if(CORVEX_DPK_BUILD_HOST_STANDIN)
    set(host_runtime "libcorvexd15 (>= ${version})")
    set(host_dev ", libcorvexd-dev (= ${version})")
else()
    set(host_runtime "${CORVEX_DPK_DEB_HOST_DEPENDS}")
    set(host_dev "")
endif()
function(corvex_deb component name section depends description)
    string(TOUPPER "${component}" c)
    # Parts left empty by the settings above drop out.
    string(REPLACE ", " ";" depends "${depends}")
    list(REMOVE_ITEM depends "")
    list(JOIN depends ", " depends)
    set(CPACK_DEBIAN_${c}_PACKAGE_NAME "${name}" PARENT_SCOPE)
    set(CPACK_DEBIAN_${c}_PACKAGE_SECTION "${section}" PARENT_SCOPE)
    set(CPACK_DEBIAN_${c}_PACKAGE_DEPENDS "${depends}" PARENT_SCOPE)
    set(CPACK_DEBIAN_${c}_DESCRIPTION "${description}" PARENT_SCOPE)
endfunction()

corvex_deb(runtime libcorvex-dpk1 libs "${host_runtime}${system_libs}"
    "Encrypted data files for corvexd plugins (shared library)
libcorvex-dpk enciphers, verifies and deciphers the data files of corvexd
plugins and loads them into a plugin's memory through CVX_LoadData.")
corvex_deb(development libcorvex-dpk-dev libdevel "libcorvex-dpk1 (= ${version})${host_dev}"
    "Encrypted data files for corvexd plugins (development files)
The header, the development link, the relocatable object
libcorvex-dpk-static.o for plugins that link the library in statically,
the CMake package CorvexDpk and the pkg-config file corvex-dpk.pc.")
corvex_deb(tool corvex-dpk utils "libcorvex-dpk1 (>= ${version}), ${host_runtime}${system_libs}"
    "Encipher, decipher and verify data files of corvexd plugins
The command-line tool corvex-dpk, its manual page and bash completion.")
corvex_deb(host libcorvexd15 libs "${system_host_libs}"
    "Stand-in for the corvexd host library
libcorvexd.so.15 for machines without the corvexd daemon: exception type,
SHA-1, debug output, configuration and terminal colours. Do not install it
beside the real corvexd daemon.")
corvex_deb(host-development libcorvexd-dev libdevel "libcorvexd15 (= ${version})"
    "Stand-in for the corvexd host library (development files)
The header corvexd.h, the development link, corvexd.pc and the CMake
package Corvexd.")

include(CPack)
