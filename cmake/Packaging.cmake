# Installation: the libraries, the public headers, a CMake package
# (TqIndex::TqIndex) and tqindex.pc. The Debian packages (debian/) install
# each component into a package of its own.
#
# Components:
#   runtime       libTqIndex.so.1                                  libtqindex1
#   dev           its headers, .so link, CMake and pkg-config files  libtqindex-dev
#   host-runtime  the stand-in libTqLib.so.1                       libtqlib1
#   host-dev      the stand-in's headers and .so link               libtqlib-dev
#   tools         the tqindex tool (tools/CMakeLists.txt)           tqindex
# The two host components exist only when the stand-in is built: a real host
# library belongs to the platform and is installed by it.
include(CMakePackageConfigHelpers)

set(TQINDEX_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/tqindex")
set(TQINDEX_INSTALL_HOST_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/tqlib")
set(TQINDEX_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/TqIndex")

# Consumers get no string ABI definition from here: the string ABI is theirs
# to choose, and TqIndexConfig.h, which every public header includes, stops a
# file compiled for the other one than the library's.

# The loader finds what is installed under /usr by itself. Anywhere else the
# tool and libTqIndex carry a RUNPATH relative to their own place, so that a
# tree copied or installed under any prefix runs as it is; a real host library
# outside the system's folders is added by its absolute path.
if(NOT CMAKE_INSTALL_PREFIX MATCHES "^/(usr/?)?$")
  set(tqindex_runpath_targets TqIndex)
  set_target_properties(TqIndex PROPERTIES INSTALL_RPATH "$ORIGIN")
  if(TARGET tqindex)
    file(RELATIVE_PATH tqindex_bin_to_lib "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")
    set_target_properties(tqindex PROPERTIES INSTALL_RPATH "$ORIGIN/${tqindex_bin_to_lib}")
    list(APPEND tqindex_runpath_targets tqindex)
  endif()
  if(TQINDEX_HOST_LIBRARY)
    set_target_properties(${tqindex_runpath_targets} PROPERTIES INSTALL_RPATH_USE_LINK_PATH ON)
  endif()
endif()

install(TARGETS TqIndex
  EXPORT TqIndexTargets
  LIBRARY
    DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    COMPONENT runtime
    NAMELINK_COMPONENT dev)

# The exported TqIndex links TqIndex::TqLib, which TqIndexConfig.cmake makes
# before it loads TqIndex: from TqLibTargets.cmake where the stand-in is
# installed, else by finding the platform's host library, so that the
# development files work with either provider of the host library. tqindex.pc
# names the host library's include folder itself, so that it works without a
# tqlib.pc, and the library only as private: a program that links libTqIndex
# links only libTqIndex, and the loader brings libTqLib along.
if(TQINDEX_HOST_LIBRARY)
  get_filename_component(TQINDEX_CONFIG_HOST_LIBRARY_NAME "${TQINDEX_HOST_LIBRARY}" NAME)
  get_filename_component(TQINDEX_CONFIG_HOST_LIBRARY_DIR "${TQINDEX_HOST_LIBRARY}" DIRECTORY)
  set(TQINDEX_CONFIG_HOST_INCLUDE_DIR "${TQINDEX_HOST_INCLUDE_DIR}")
  set(TQINDEX_PC_HOST_INCLUDE_PATH "${TQINDEX_HOST_INCLUDE_DIR}")
  set(TQINDEX_PC_HOST_LIBS "${TQINDEX_HOST_LIBRARY}")
else()
  install(TARGETS TqLibInstalled
    EXPORT TqLibTargets
    LIBRARY
      DESTINATION "${CMAKE_INSTALL_LIBDIR}"
      COMPONENT host-runtime
      NAMELINK_COMPONENT host-dev)
  install(EXPORT TqLibTargets
    NAMESPACE TqIndex::
    DESTINATION "${TQINDEX_INSTALL_CMAKEDIR}"
    COMPONENT host-dev)
  install(FILES
      src/host/EvEvent.h
      src/host/TqLibExport.h
      src/host/TqUnicode.h
    DESTINATION "${TQINDEX_INSTALL_HOST_INCLUDEDIR}"
    COMPONENT host-dev)
  set(TQINDEX_CONFIG_HOST_LIBRARY_NAME "")
  set(TQINDEX_CONFIG_HOST_LIBRARY_DIR "")
  set(TQINDEX_CONFIG_HOST_INCLUDE_DIR "")
  # Where the stand-in's headers go, which is where the platform's own
  # development package puts its headers too (debian/README.Debian).
  set(TQINDEX_PC_HOST_INCLUDE_PATH "\${prefix}/${TQINDEX_INSTALL_HOST_INCLUDEDIR}")
  set(TQINDEX_PC_HOST_LIBS "-lTqLib")
endif()

install(FILES
    include/TQIndexMetaDataFile.h
    include/DeleteIndexFileParserBase.h
    include/TqIndexExport.h
    include/TqIndexRules.h
    "${TQINDEX_GENERATED_INCLUDE_DIR}/TqIndexConfig.h"
  DESTINATION "${TQINDEX_INSTALL_INCLUDEDIR}"
  COMPONENT dev)

# CMake package: relocatable, so it is right wherever the tree is installed.
install(EXPORT TqIndexTargets
  NAMESPACE TqIndex::
  DESTINATION "${TQINDEX_INSTALL_CMAKEDIR}"
  COMPONENT dev)
configure_package_config_file(cmake/TqIndexConfig.cmake.in
  "${PROJECT_BINARY_DIR}/TqIndexConfig.cmake"
  INSTALL_DESTINATION "${TQINDEX_INSTALL_CMAKEDIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/TqIndexConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES
    "${PROJECT_BINARY_DIR}/TqIndexConfig.cmake"
    "${PROJECT_BINARY_DIR}/TqIndexConfigVersion.cmake"
  DESTINATION "${TQINDEX_INSTALL_CMAKEDIR}"
  COMPONENT dev)

# pkg-config wants absolute paths, and the prefix is only known when the
# install runs (`cmake --install --prefix`, the Debian packages), so the files
# are written then: tqindex.pc, and tqlib.pc for the stand-in.
set(tqindex_pc_files "tqindex dev")
if(NOT TQINDEX_HOST_LIBRARY)
  list(APPEND tqindex_pc_files "tqlib host-dev")
endif()
foreach(tqindex_pc_entry IN LISTS tqindex_pc_files)
  separate_arguments(tqindex_pc_entry)
  list(GET tqindex_pc_entry 0 tqindex_pc_name)
  list(GET tqindex_pc_entry 1 tqindex_pc_component)
  configure_file(cmake/TqIndexInstallPkgConfig.cmake.in
    "${PROJECT_BINARY_DIR}/TqIndexInstallPkgConfig-${tqindex_pc_name}.cmake" @ONLY)
  install(SCRIPT "${PROJECT_BINARY_DIR}/TqIndexInstallPkgConfig-${tqindex_pc_name}.cmake"
    COMPONENT ${tqindex_pc_component})
endforeach()
