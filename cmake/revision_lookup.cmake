# korvantile_lookup_revision(<var> <source dir> <override>): the 40-hex-digit
# revision of the source checkout. Order: an explicit override, then git's
# HEAD, then forty zeros for a tree that is not a git checkout (a source
# archive, say). Shared by the build (revision.cmake, the text --version
# prints) and the packages' version, so both name the same revision.
function(korvantile_lookup_revision out_var SOURCE_DIR REVISION_OVERRIDE)
  set(revision "")
  if(REVISION_OVERRIDE MATCHES "^[0-9a-f]+$")
    string(LENGTH "${REVISION_OVERRIDE}" len)
    if(len EQUAL 40)
      set(revision "${REVISION_OVERRIDE}")
    endif()
  endif()
  if(revision STREQUAL "")
    find_program(GIT_EXECUTABLE git)
    if(GIT_EXECUTABLE)
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --verify -q HEAD
                      OUTPUT_VARIABLE head RESULT_VARIABLE rc ERROR_QUIET
                      OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(rc EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
        string(LENGTH "${head}" len)
        if(len EQUAL 40)
          set(revision "${head}")
        endif()
      endif()
    endif()
  endif()
  if(revision STREQUAL "")
    set(revision "0000000000000000000000000000000000000000")
  endif()
  set(${out_var} "${revision}" PARENT_SCOPE)
endfunction()
