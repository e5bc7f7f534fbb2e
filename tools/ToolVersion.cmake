# Run by the build (cmake -P) before the tool is compiled: writes OUT from
# IN with TQINDEX_TOOL_VERSION set to VERSION and, for a build from a git
# checkout, the commit: what `git describe` gives for a tag of VERSION
# ("1.1.0-12-g36d386f"), else VERSION and the commit ("1.1.0-g36d386f"),
# each with "-dirty" when the tree has changes. The file is rewritten only
# when its text changes, so an unchanged commit rebuilds nothing.
set(TQINDEX_TOOL_VERSION "${VERSION}")
execute_process(
  COMMAND "${GIT}" -C "${SOURCE}" describe --tags --dirty --match "v${VERSION}" --match "${VERSION}"
  OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE describedResult ERROR_QUIET)
if(describedResult EQUAL 0 AND described MATCHES "^v?${VERSION}(-.*)$")
  string(APPEND TQINDEX_TOOL_VERSION "${CMAKE_MATCH_1}")
else()
  execute_process(
    COMMAND "${GIT}" -C "${SOURCE}" describe --always --dirty --abbrev=7
    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE commitResult ERROR_QUIET)
  if(commitResult EQUAL 0 AND NOT commit STREQUAL "")
    string(APPEND TQINDEX_TOOL_VERSION "-g${commit}")
  endif()
endif()
set(PROJECT_VERSION "${TQINDEX_TOOL_VERSION}")
configure_file("${IN}" "${OUT}" @ONLY)
