# libstdc++ lays std::string and std::list out in one of two ways: the C++11
# way (names mangled with __cxx11, every current compiler's default) or the
# older one (_GLIBCXX_USE_CXX11_ABI=0). The library's functions take and
# return both types, so it and its callers must agree. The whole build uses
# the one chosen here, set explicitly so that a compiler with another default
# cannot change it. Callers choose their own: the generated header
# TqIndexConfig.h, which every public header includes, holds the library's
# choice and stops any translation unit compiled for the other layout,
# however its flags were given.
option(TQINDEX_CXX11_ABI "Use libstdc++'s C++11 string and list ABI; OFF builds for the older one" ON)

if(TQINDEX_CXX11_ABI)
  set(TQINDEX_GLIBCXX_USE_CXX11_ABI 1)
else()
  set(TQINDEX_GLIBCXX_USE_CXX11_ABI 0)
endif()
set(TQINDEX_STRING_ABI_DEFINITION "_GLIBCXX_USE_CXX11_ABI=${TQINDEX_GLIBCXX_USE_CXX11_ABI}")
set(TQINDEX_GENERATED_INCLUDE_DIR "${PROJECT_BINARY_DIR}/include")

# tqindex_write_config_header(VALUE): TqIndexConfig.h for the layout VALUE.
function(tqindex_write_config_header value)
  set(TQINDEX_CONFIG_CXX11_ABI "${value}")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/TqIndexConfig.h.in"
                 "${TQINDEX_GENERATED_INCLUDE_DIR}/TqIndexConfig.h" @ONLY)
endfunction()

# Flags given for the whole build that name the other ABI would make a mixed
# build (and a macro redefined on every command line): refuse them here.
foreach(tqindex_flags_variable IN ITEMS CMAKE_CXX_FLAGS CMAKE_CXX_FLAGS_${CMAKE_BUILD_TYPE})
  string(TOUPPER "${tqindex_flags_variable}" tqindex_flags_variable)
  # A bare -D_GLIBCXX_USE_CXX11_ABI defines it as 1.
  if("${${tqindex_flags_variable}}" MATCHES "_GLIBCXX_USE_CXX11_ABI(=([0-9]*))?"
     AND NOT (CMAKE_MATCH_2 STREQUAL TQINDEX_GLIBCXX_USE_CXX11_ABI
              OR (CMAKE_MATCH_1 STREQUAL "" AND TQINDEX_GLIBCXX_USE_CXX11_ABI STREQUAL "1")))
    message(FATAL_ERROR
      "${tqindex_flags_variable} sets ${CMAKE_MATCH_0}, but TQINDEX_CXX11_ABI is "
      "${TQINDEX_CXX11_ABI}: choose the string ABI with TQINDEX_CXX11_ABI alone.")
  endif()
endforeach()
unset(tqindex_flags_variable)

include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_QUIET ON)
check_cxx_source_compiles("
#include <string>
#if !defined(__GLIBCXX__)
#error not libstdc++
#endif
int main() { return 0; }" TQINDEX_HAVE_LIBSTDCXX)
if(NOT TQINDEX_HAVE_LIBSTDCXX)
  unset(CMAKE_REQUIRED_QUIET)
  if(NOT TQINDEX_CXX11_ABI)
    message(FATAL_ERROR "TQINDEX_CXX11_ABI=OFF: only libstdc++ has the older string ABI.")
  endif()
  # Another standard library has a single layout: nothing to choose or pass on.
  set(TQINDEX_STRING_ABI_DEFINITION "")
  tqindex_write_config_header(-1)
  return()
endif()

# A libstdc++ built without the dual ABI ignores the macro and has one ABI
# only; a build that asked for the other would silently be the wrong one.
set(CMAKE_REQUIRED_DEFINITIONS "-D${TQINDEX_STRING_ABI_DEFINITION}")
check_cxx_source_compiles("
#include <string>
#if _GLIBCXX_USE_CXX11_ABI != ${TQINDEX_GLIBCXX_USE_CXX11_ABI}
#error the standard library has the other string ABI only
#endif
int main() { return 0; }" TQINDEX_STRING_ABI_${TQINDEX_GLIBCXX_USE_CXX11_ABI}_AVAILABLE)
unset(CMAKE_REQUIRED_DEFINITIONS)
unset(CMAKE_REQUIRED_QUIET)
if(NOT TQINDEX_STRING_ABI_${TQINDEX_GLIBCXX_USE_CXX11_ABI}_AVAILABLE)
  message(FATAL_ERROR
    "TQINDEX_CXX11_ABI=${TQINDEX_CXX11_ABI}: this libstdc++ has one string ABI only, "
    "and not the one that ${TQINDEX_STRING_ABI_DEFINITION} asks for.")
endif()

tqindex_write_config_header(${TQINDEX_GLIBCXX_USE_CXX11_ABI})

# A directory definition, not an option, so that GoogleTest built from its
# sources for the tests gets it too.
add_compile_definitions("${TQINDEX_STRING_ABI_DEFINITION}")
