# A build configured for / or /usr needs no RUNPATH there, since the loader
# searches those folders itself, so its programs carry none and would not
# find libTqIndex under any other prefix. `cmake --install --prefix` to
# another folder is refused, before anything is installed, rather than
# leaving a tool that does not start. (DESTDIR staging keeps the prefix and
# is fine.) Builds for any other prefix carry relative RUNPATHs and run
# wherever they are installed.
if(CMAKE_INSTALL_PREFIX MATCHES "^/(usr/?)?$")
  set(tqindex_configured_prefix "${CMAKE_INSTALL_PREFIX}")
  string(CONFIGURE [=[
if(NOT CMAKE_INSTALL_PREFIX MATCHES "^/(usr/?)?$")
  message(FATAL_ERROR "This build was configured for @tqindex_configured_prefix@, where "
    "its programs need no library search path, so they carry none and would not start "
    "from ${CMAKE_INSTALL_PREFIX}. Configure a build with "
    "-DCMAKE_INSTALL_PREFIX=${CMAKE_INSTALL_PREFIX} (or any prefix but / and /usr, "
    "which installs anywhere) and install that.")
endif()
]=] tqindex_prefix_check @ONLY)
  install(CODE "${tqindex_prefix_check}" ALL_COMPONENTS)
  unset(tqindex_prefix_check)
  unset(tqindex_configured_prefix)
endif()
