# Writes OUT with the project VERSION and the git revision of SOURCE_DIR ("unknown" outside a
# checkout; "-dirty" when the tree has changes). Run at build time by the scopectl_version target.
set(revision "unknown")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE head RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0 AND head)
    set(revision "${head}")
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes RESULT_VARIABLE rc2 ERROR_QUIET)
    if(rc2 EQUAL 0 AND NOT changes STREQUAL "")
      set(revision "${revision}-dirty")
    endif()
  endif()
endif()
set(text "#pragma once\n// Generated at build time by tools/VersionHeader.cmake.\nnamespace scopectl {\ninline constexpr const char* ScopeVersion = \"${VERSION}\";\ninline constexpr const char* ScopeGitRevision = \"${revision}\";\n} // namespace scopectl\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
