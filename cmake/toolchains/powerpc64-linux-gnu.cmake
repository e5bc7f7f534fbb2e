# Cross build for 64-bit big-endian PowerPC Linux with Debian's
# g++-powerpc64-linux-gnu; programs built here run under qemu-ppc64 with the
# target's system root, so ctest and test discovery work on the build machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ppc64)

set(TQINDEX_TARGET_TRIPLE powerpc64-linux-gnu)
set(TQINDEX_TARGET_SYSROOT /usr/${TQINDEX_TARGET_TRIPLE})

# Debian's multiarch folder name: installs for /usr put the libraries into
# lib/powerpc64-linux-gnu, as a native build does into its own.
set(CMAKE_LIBRARY_ARCHITECTURE ${TQINDEX_TARGET_TRIPLE})

set(CMAKE_C_COMPILER ${TQINDEX_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TQINDEX_TARGET_TRIPLE}-g++)

# Libraries, headers and packages come from the target's root only; programs
# (code generators, nm, qemu) from the build machine.
set(CMAKE_FIND_ROOT_PATH ${TQINDEX_TARGET_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc64;-L;${TQINDEX_TARGET_SYSROOT})

# Header-only packages hold no code for any one machine, so the build
# machine's copies serve the target too. Named one by one so that no library
# package of the build machine can be picked up by mistake.
foreach(tqindex_package IN ITEMS CLI11 nlohmann_json)
  if(NOT ${tqindex_package}_DIR AND EXISTS /usr/share/cmake/${tqindex_package})
    set(${tqindex_package}_DIR /usr/share/cmake/${tqindex_package})
  endif()
endforeach()
