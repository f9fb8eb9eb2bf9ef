# Builds THIRD-PARTY-NOTICES.txt, the file the legal pages point to, from
# the texts kept in notices/: the introduction, the helper programs setup
# fetches, and the notice of each library of this build.
#
# orl_notices_file(<output> NOTICES <names...>)

set(ORL_NOTICES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/ThirdPartyNoticesScript.cmake)

function(orl_notices_file output)
  cmake_parse_arguments(ARG "" "" "NOTICES" ${ARGN})
  set(deps ${CMAKE_SOURCE_DIR}/notices/intro.txt ${CMAKE_SOURCE_DIR}/notices/tools.txt)
  foreach(n ${ARG_NOTICES})
    list(APPEND deps ${CMAKE_SOURCE_DIR}/notices/${n}.txt)
  endforeach()
  string(REPLACE ";" "|" notices "${ARG_NOTICES}")
  # Windows readers expect CR LF line ends.
  if(WIN32)
    set(crlf ON)
  else()
    set(crlf OFF)
  endif()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND}
      -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUTPUT=${output} "-DNOTICES=${notices}" -DCRLF=${crlf}
      -P ${ORL_NOTICES_SCRIPT}
    DEPENDS ${deps} ${ORL_NOTICES_SCRIPT} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/Notices.cmake
    COMMENT "Writing THIRD-PARTY-NOTICES.txt"
    VERBATIM)
endfunction()
