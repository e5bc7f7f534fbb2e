# What the tests need besides their sources: GoogleTest (GTest::gtest,
# GTest::gtest_main, GTest::gmock) and, in a cross build, the emulator's
# settings for ctest.
if(NOT CMAKE_CROSSCOMPILING AND TQINDEX_CXX11_ABI)
  find_package(GTest REQUIRED)
  return()
endif()

# The installed GoogleTest libraries are built for the build machine and with
# the C++11 string ABI (their functions take std::string), so a cross build,
# and a build for the older string ABI, compile Debian's googletest sources
# with their own settings.
set(TQINDEX_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest sources, compiled here for a cross build or the older string ABI")
if(NOT EXISTS "${TQINDEX_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt")
  message(FATAL_ERROR "No GoogleTest sources in ${TQINDEX_GOOGLETEST_SOURCE_DIR} "
                      "(Debian package googletest)")
endif()

set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)

# Our warning flags are for our code; the imported sources build with their
# own. SYSTEM keeps their headers' warnings out of the tests too.
get_directory_property(tqindex_saved_compile_options COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
add_subdirectory("${TQINDEX_GOOGLETEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest"
                 EXCLUDE_FROM_ALL SYSTEM)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${tqindex_saved_compile_options}")
unset(tqindex_saved_compile_options)

if(NOT CMAKE_CROSSCOMPILING)
  return()
endif()

# qemu-user ignores RLIMIT_AS, so a test that stages an allocation failure
# through that limit gets a bounded guest address space instead: 1.5 GiB, as
# the environment of every test that ctest starts here. ctest reads this file
# with the test list, whether run through a preset or not; a value the caller
# has set already wins.
set(tqindex_test_env "${CMAKE_CURRENT_BINARY_DIR}/TqIndexTestEnvironment.cmake")
file(WRITE "${tqindex_test_env}"
  "if(NOT DEFINED ENV{QEMU_RESERVED_VA})\n"
  "  set(ENV{QEMU_RESERVED_VA} 0x60000000)\n"
  "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${tqindex_test_env}")
unset(tqindex_test_env)
