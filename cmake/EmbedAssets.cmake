# Builds the page, legal pages, logo and icon into the executable as C++
# arrays, so the program reads no file of its own at run time.
#
# orl_embed_assets(<output.cpp> PAGE <file> LOGO <file> ICON <file> LEGAL <files...>
#                  NOTICES <names...>)
# Paths are relative to the source folder; legal files keep that path as
# their lookup name ("web/legal/terms.html"). In the legal files the marker
# "@ORL_SUPPORT_FORM_URL@" becomes the configured support-form address, and
# "<!--libraries-->" the sections of the libraries named by NOTICES
# (notices/<name>.txt, see Notices.cmake).

set(ORL_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedAssetsScript.cmake)

function(orl_embed_assets output)
  cmake_parse_arguments(ARG "" "PAGE;LOGO;ICON" "LEGAL;NOTICES" ${ARGN})
  set(inputs ${ARG_PAGE} ${ARG_LOGO} ${ARG_ICON} ${ARG_LEGAL})
  foreach(n ${ARG_NOTICES})
    list(APPEND inputs notices/${n}.txt)
  endforeach()
  set(deps)
  foreach(f ${inputs})
    list(APPEND deps ${CMAKE_SOURCE_DIR}/${f})
  endforeach()
  string(REPLACE ";" "|" legal "${ARG_LEGAL}")
  string(REPLACE ";" "|" notices "${ARG_NOTICES}")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND}
      -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUTPUT=${output}
      -DPAGE=${ARG_PAGE} -DLOGO=${ARG_LOGO} -DICON=${ARG_ICON} "-DLEGAL=${legal}"
      "-DSUPPORT_FORM_URL=${ORL_SUPPORT_FORM_URL}" "-DNOTICES=${notices}"
      -P ${ORL_EMBED_SCRIPT}
    DEPENDS ${deps} ${ORL_EMBED_SCRIPT} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/Notices.cmake
    COMMENT "Embedding page, legal files, logo and icon"
    VERBATIM)
endfunction()
