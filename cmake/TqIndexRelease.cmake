# The newest release, as CHANGELOG.md names it: "## <version> - <YYYY-MM-DD>"
# at the top. Its date goes into the manual page and the Debian changelog
# (made from the same file), so that neither holds a date of its own; its
# version must be this project's. A change of CHANGELOG.md configures again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/CHANGELOG.md")
file(STRINGS "${PROJECT_SOURCE_DIR}/CHANGELOG.md" tqindex_release_heading
     REGEX "^## " LIMIT_COUNT 1)
if(NOT tqindex_release_heading MATCHES "^## ([0-9]+\\.[0-9]+\\.[0-9]+) - ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])$")
  message(FATAL_ERROR "CHANGELOG.md: the first section must be headed "
                      "\"## <version> - <YYYY-MM-DD>\", not \"${tqindex_release_heading}\"")
endif()
set(TQINDEX_RELEASE_VERSION "${CMAKE_MATCH_1}")
set(TQINDEX_RELEASE_DATE "${CMAKE_MATCH_2}")
if(NOT TQINDEX_RELEASE_VERSION STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "CHANGELOG.md's newest section is ${TQINDEX_RELEASE_VERSION}, the project "
                      "is ${PROJECT_VERSION}: add the section of ${PROJECT_VERSION}")
endif()
unset(tqindex_release_heading)
