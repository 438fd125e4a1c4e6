# i386 (32-bit size_t and long): g++-i686-linux-gnu and the dependencies'
# :i386 packages; an amd64 machine runs the tests itself.
set(corvex_cross_triplet i686-linux-gnu)
set(corvex_cross_multiarch i386-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
