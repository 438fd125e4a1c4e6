# Finds the host daemon's installed library, libcorvexd, and its header.
#
#   find_package(Corvexd)
#
# Gives the imported target Corvex::corvexd and sets Corvexd_FOUND,
# Corvexd_LIBRARY and Corvexd_INCLUDE_DIR. A host that ships only the runtime
# file libcorvexd.so.15 (no development link) is found too.

find_path(Corvexd_INCLUDE_DIR corvexd.h
    DOC "Directory holding corvexd.h, the host library's header")
find_library(Corvexd_LIBRARY NAMES corvexd libcorvexd.so.15
    DOC "The host library, libcorvexd")

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Corvexd
    REQUIRED_VARS Corvexd_LIBRARY Corvexd_INCLUDE_DIR)
mark_as_advanced(Corvexd_INCLUDE_DIR Corvexd_LIBRARY)

if(Corvexd_FOUND AND NOT TARGET Corvex::corvexd)
    add_library(Corvex::corvexd SHARED IMPORTED)
    set_target_properties(Corvex::corvexd PROPERTIES
        IMPORTED_LOCATION "${Corvexd_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${Corvexd_INCLUDE_DIR}"
        INTERFACE_COMPILE_FEATURES cxx_std_11)
endif()
