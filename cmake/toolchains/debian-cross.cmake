# The part of the cross toolchain files that every Debian architecture
# shares: Debian's cross compiler for the GNU triplet, the target's
# libraries and CMake packages from its multiarch directory, pkg-config's
# cross wrapper, and the emulator that runs the target's programs (the
# tests) on this machine. Set before it: corvex_cross_triplet (the
# compiler's prefix), corvex_cross_multiarch (the library directory's name),
# CMAKE_SYSTEM_PROCESSOR and, where the machine cannot run the target's
# programs by itself, corvex_cross_emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${corvex_cross_triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${corvex_cross_multiarch})
set(PKG_CONFIG_EXECUTABLE ${corvex_cross_triplet}-pkg-config CACHE FILEPATH "pkg-config for the target")
if(corvex_cross_emulator)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${corvex_cross_emulator})
endif()
# Headers, libraries and CMake packages of the target only; programs of
# the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
