# Installation and packages: the libraries, the public headers with the host
# declarations they include, a CMake package (TqIndex::TqIndex), tqindex.pc,
# and Debian packages through CPack.
#
# Components: "runtime" holds what a program that uses the library needs at
# run time (the versioned shared objects); "dev" what building against it
# needs (headers, the unversioned links, CMake and pkg-config files).
include(CMakePackageConfigHelpers)

set(TQINDEX_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/tqindex")
set(TQINDEX_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/TqIndex")

# A real host library belongs to the platform and is installed by it, so only
# the stand-in is ours to install. With a real one, TqIndexConfig.cmake makes
# TqIndex::TqLib from its paths, and the exported TqIndex links that name.
if(TQINDEX_HOST_LIBRARY)
  set(tqindex_installed_targets TqIndex)
  get_target_property(tqindex_interface_libraries TqIndex INTERFACE_LINK_LIBRARIES)
  list(TRANSFORM tqindex_interface_libraries REPLACE "^TqLib$"
       "$<BUILD_INTERFACE:TqLib>$<INSTALL_INTERFACE:TqIndex::TqLib>")
  set_target_properties(TqIndex PROPERTIES
    INTERFACE_LINK_LIBRARIES "${tqindex_interface_libraries}")
  set(TQINDEX_PC_HOST_CFLAGS "-I${TQINDEX_HOST_INCLUDE_DIR}")
  set(TQINDEX_PC_HOST_LIBS "${TQINDEX_HOST_LIBRARY}")
else()
  set(tqindex_installed_targets TqIndex TqLib)
  install(FILES
      src/host/EvEvent.h
      src/host/TqLibExport.h
      src/host/TqUnicode.h
    DESTINATION "${TQINDEX_INSTALL_INCLUDEDIR}"
    COMPONENT dev)
  set(TQINDEX_PC_HOST_CFLAGS "")
  set(TQINDEX_PC_HOST_LIBS "-lTqLib")
endif()

install(TARGETS ${tqindex_installed_targets}
  EXPORT TqIndexTargets
  LIBRARY
    DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    COMPONENT runtime
    NAMELINK_COMPONENT dev)

install(FILES
    include/TQIndexMetaDataFile.h
    include/DeleteIndexFileParserBase.h
    include/TqIndexExport.h
    include/TqIndexRules.h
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
# install runs (`cmake --install --prefix`, cpack), so the file is written then.
configure_file(cmake/TqIndexInstallPkgConfig.cmake.in
  "${PROJECT_BINARY_DIR}/TqIndexInstallPkgConfig.cmake" @ONLY)
install(SCRIPT "${PROJECT_BINARY_DIR}/TqIndexInstallPkgConfig.cmake" COMPONENT dev)

include(cmake/DebianPackage.cmake)
