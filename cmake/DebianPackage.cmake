# Debian packages from CPack (`cpack -G DEB`), split the Debian way: the
# runtime package is named after the SONAME, so a later incompatible version
# can be installed beside it, and the -dev package holds what building needs.
set(CPACK_PACKAGE_NAME tqindex)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "TqIndex maintainers")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)

# Files go to /usr whatever prefix the build was configured for, and install
# steps see that prefix (tqindex.pc is written during the install), not the
# staging folder. Configuring for /usr also puts the libraries into Debian's
# multiarch folder.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)

set(TQINDEX_PACKAGE_MAINTAINER "TqIndex maintainers <tqindex@localhost>" CACHE STRING
    "Maintainer field of the Debian packages")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TQINDEX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "libtqindex${PROJECT_VERSION_MAJOR}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "The shared library libTqIndex: reads and writes index metadata files and reads index pruning files.")
if(NOT TQINDEX_HOST_LIBRARY)
  string(APPEND CPACK_COMPONENT_RUNTIME_DESCRIPTION
         " With the stand-in host library libTqLib that it logs through.")
endif()
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libtqindex-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "Development files: headers, the CMake package TqIndex (target TqIndex::TqIndex) and the pkg-config file tqindex.")

# The runtime package's own shlibs file lets packages built against it get
# their dependency on it; dpkg-shlibdeps finds the system libraries it needs.
# dpkg knows only the build machine's libraries, so a cross build names them.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
if(CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${CMAKE_SYSTEM_PROCESSOR}")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
else()
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
  if(TQINDEX_HOST_LIBRARY)
    get_filename_component(tqindex_host_library_dir "${TQINDEX_HOST_LIBRARY}" DIRECTORY)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${tqindex_host_library_dir}")
  endif()
endif()

include(CPack)
