# arm64: g++-aarch64-linux-gnu, the dependencies' :arm64 packages, and
# qemu-user-static to run the tests.
set(corvex_cross_triplet aarch64-linux-gnu)
set(corvex_cross_multiarch aarch64-linux-gnu)
set(corvex_cross_emulator qemu-aarch64-static)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
