# Install rules for the stand-in host library: the runtime file with its
# soname link (component host), and for building against it the header, the
# development link, corvexd.pc and the CMake package Corvexd, which exports
# Corvex::corvexd (component host-development).
include(CMakePackageConfigHelpers)

set(corvexd_cmake_dir "${CMAKE_INSTALL_LIBDIR}/cmake/Corvexd")
get_target_property(host_version corvexd VERSION)

install(TARGETS corvexd EXPORT CorvexdTargets
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
        COMPONENT host
        NAMELINK_COMPONENT host-development)
corvex_dpk_drop_run_path("${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:corvexd>" COMPONENT host)
install(FILES "${PROJECT_SOURCE_DIR}/host/include/corvexd.h"
    DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT host-development)
install(EXPORT CorvexdTargets
    NAMESPACE Corvex::
    DESTINATION "${corvexd_cmake_dir}"
    COMPONENT host-development)

configure_package_config_file(
    "${CMAKE_CURRENT_LIST_DIR}/CorvexdConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/cmake/CorvexdConfig.cmake"
    INSTALL_DESTINATION "${corvexd_cmake_dir}")
write_basic_package_version_file(
    "${PROJECT_BINARY_DIR}/cmake/CorvexdConfigVersion.cmake"
    VERSION "${host_version}"
    COMPATIBILITY SameMajorVersion)
install(FILES
        "${PROJECT_BINARY_DIR}/cmake/CorvexdConfig.cmake"
        "${PROJECT_BINARY_DIR}/cmake/CorvexdConfigVersion.cmake"
    DESTINATION "${corvexd_cmake_dir}"
    COMPONENT host-development)

corvex_pkg_config("${CMAKE_CURRENT_LIST_DIR}/corvexd.pc.in" corvexd host-development)
