# Debian packages, made by `packaging/debian/build-packages.sh <build dir>`
# with dpkg's own tools, from a build configured for /usr with debug
# information (RelWithDebInfo): the debug information goes into -dbgsym
# packages, the packaged objects are stripped. This file writes what the
# script needs to know of the build: the control file and debian/settings.sh.
#
# The runtime package is named after the SONAME, so a later incompatible
# version can be installed beside it. libTqIndex depends on the host library
# through the virtual package tqlib-host1 (tqlib-host-dev for building),
# which the stand-in's packages provide and the platform's own host library
# package provides too; the stand-in conflicts with it, so the two are never
# installed side by side.
set(TQINDEX_PACKAGE_MAINTAINER "TqIndex maintainers <tqindex@localhost>" CACHE STRING
    "Maintainer field of the Debian packages and their changelog")
set(TQINDEX_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the packages")

if(CMAKE_CROSSCOMPILING)
  # dpkg's name of the target architecture (ppc64 for powerpc64-linux-gnu).
  set(TQINDEX_DEB_ARCH "${CMAKE_SYSTEM_PROCESSOR}")
else()
  set(TQINDEX_DEB_ARCH "")
endif()

# The control file names every package; the script makes those that this
# build has (no stand-in packages with a real host library, no tqindex
# package without the tool).
set(tqindex_deb_dir "${PROJECT_BINARY_DIR}/debian")
configure_file(packaging/debian/control.in "${tqindex_deb_dir}/control" @ONLY)
if(TQINDEX_HOST_LIBRARY)
  set(tqindex_deb_host_standin 0)
else()
  set(tqindex_deb_host_standin 1)
endif()
if(TARGET tqindex)
  set(tqindex_deb_tool 1)
else()
  set(tqindex_deb_tool 0)
endif()

# Shell assignments, each value in single quotes.
set(tqindex_deb_settings "# Written by CMake for packaging/debian/build-packages.sh\n")
foreach(tqindex_setting IN ITEMS
    "SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    "INSTALL_PREFIX=${CMAKE_INSTALL_PREFIX}"
    "BUILD_TYPE=${CMAKE_BUILD_TYPE}"
    "VERSION=${PROJECT_VERSION}"
    "DEB_REVISION=${TQINDEX_PACKAGE_RELEASE}"
    "DEB_MAINTAINER=${TQINDEX_PACKAGE_MAINTAINER}"
    "DEB_ARCH=${TQINDEX_DEB_ARCH}"
    "HOST_STANDIN=${tqindex_deb_host_standin}"
    "HOST_LIBRARY=${TQINDEX_HOST_LIBRARY}"
    "TOOL=${tqindex_deb_tool}"
    "CXX11_ABI=${TQINDEX_GLIBCXX_USE_CXX11_ABI}"
    "STRIP=${CMAKE_STRIP}"
    "OBJCOPY=${CMAKE_OBJCOPY}"
    "READELF=${CMAKE_READELF}")
  string(FIND "${tqindex_setting}" "=" tqindex_equals)
  string(SUBSTRING "${tqindex_setting}" 0 ${tqindex_equals} tqindex_name)
  math(EXPR tqindex_equals "${tqindex_equals} + 1")
  string(SUBSTRING "${tqindex_setting}" ${tqindex_equals} -1 tqindex_value)
  string(REPLACE "'" "'\\''" tqindex_value "${tqindex_value}")
  string(APPEND tqindex_deb_settings "TQINDEX_${tqindex_name}='${tqindex_value}'\n")
endforeach()
file(WRITE "${tqindex_deb_dir}/settings.sh" "${tqindex_deb_settings}")
