# s390x (big-endian): g++-s390x-linux-gnu, the dependencies' :s390x
# packages, and qemu-user-static to run the tests.
set(corvex_cross_triplet s390x-linux-gnu)
set(corvex_cross_multiarch s390x-linux-gnu)
set(corvex_cross_emulator qemu-s390x-static)
set(CMAKE_SYSTEM_PROCESSOR s390x)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
