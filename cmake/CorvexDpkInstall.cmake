# Install rules for the library, its CMake package CorvexDpk, its
# pkg-config file and the tool. Components: runtime (the shared library and
# its soname link), development (header, development link, relocatable
# object, CMake package, corvex-dpk.pc), tool (the program; doc/ adds its
# manual page and completion); the stand-in host library brings host and
# host-development.
include(CMakePackageConfigHelpers)
include(CorvexPkgConfig)

set(CORVEX_DPK_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/CorvexDpk")
set(CORVEX_DPK_OBJECT_DIR "${CMAKE_INSTALL_LIBDIR}/corvex-dpk")

if(CORVEX_DPK_BUILD_HOST_STANDIN)
    include(CorvexdInstall)
endif()

install(TARGETS corvex-dpk EXPORT CorvexDpkTargets
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
        COMPONENT runtime
        NAMELINK_COMPONENT development)
install(FILES "${PROJECT_SOURCE_DIR}/lib/include/corvex-dpk.h"
    DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT development)
get_target_property(corvex_dpk_object corvex-dpk-static IMPORTED_OBJECTS)
install(FILES "${corvex_dpk_object}"
    DESTINATION "${CORVEX_DPK_OBJECT_DIR}" COMPONENT development)

install(EXPORT CorvexDpkTargets
    NAMESPACE Corvex::
    DESTINATION "${CORVEX_DPK_CMAKE_DIR}"
    COMPONENT development)
# The relocatable object is an imported target in the build too, so the
# package config declares it itself.
get_filename_component(object_name "${corvex_dpk_object}" NAME)
set(CORVEX_DPK_OBJECT_FILE "${CORVEX_DPK_OBJECT_DIR}/${object_name}")
# The tool is found by the package config where it is installed, if it is:
# it is not exported, since the development files may be installed without
# it (Debian's corvex-dpk and libcorvex-dpk-dev packages).
get_target_property(tool_name corvex-dpk-tool OUTPUT_NAME)
set(CORVEX_DPK_TOOL_FILE "${CMAKE_INSTALL_BINDIR}/${tool_name}${CMAKE_EXECUTABLE_SUFFIX}")
configure_package_config_file(
    "${CMAKE_CURRENT_LIST_DIR}/CorvexDpkConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/cmake/CorvexDpkConfig.cmake"
    INSTALL_DESTINATION "${CORVEX_DPK_CMAKE_DIR}"
    PATH_VARS CORVEX_DPK_OBJECT_FILE CMAKE_INSTALL_INCLUDEDIR CORVEX_DPK_TOOL_FILE)
write_basic_package_version_file(
    "${PROJECT_BINARY_DIR}/cmake/CorvexDpkConfigVersion.cmake"
    COMPATIBILITY SameMajorVersion)
install(FILES
        "${PROJECT_BINARY_DIR}/cmake/CorvexDpkConfig.cmake"
        "${PROJECT_BINARY_DIR}/cmake/CorvexDpkConfigVersion.cmake"
        "${CMAKE_CURRENT_LIST_DIR}/CorvexDpkEncryptFiles.cmake"
    DESTINATION "${CORVEX_DPK_CMAKE_DIR}"
    COMPONENT development)

# The host library: the stand-in's own corvexd.pc when it is built; else the
# installed libcorvexd that was found, named on the link line.
if(CORVEX_DPK_BUILD_HOST_STANDIN)
    set(pc_requires corvexd)
    set(pc_host_libs "")
else()
    # A consumer's find_package(CorvexDpk) finds the host library the same way.
    install(FILES "${CMAKE_CURRENT_LIST_DIR}/FindCorvexd.cmake"
        DESTINATION "${CORVEX_DPK_CMAKE_DIR}" COMPONENT development)
    set(pc_requires "")
    get_filename_component(host_dir "${Corvexd_LIBRARY}" DIRECTORY)
    get_filename_component(host_file "${Corvexd_LIBRARY}" NAME)
    get_filename_component(host_include "${Corvexd_INCLUDE_DIR}" ABSOLUTE)
    if(host_file STREQUAL "libcorvexd.so")
        set(pc_host_libs " -L${host_dir} -lcorvexd")
    else()
        set(pc_host_libs " ${Corvexd_LIBRARY}")
    endif()
endif()
corvex_pkg_config("${CMAKE_CURRENT_LIST_DIR}/corvex-dpk.pc.in" corvex-dpk development)

install(TARGETS corvex-dpk-tool
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT tool)

corvex_dpk_drop_run_path("${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:corvex-dpk>" COMPONENT runtime)
corvex_dpk_drop_run_path("${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:corvex-dpk-tool>" COMPONENT tool)

install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT runtime)
