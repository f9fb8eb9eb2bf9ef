# Reading the notices of notices/<name>.txt, shared by the page embedding and
# the THIRD-PARTY-NOTICES.txt build step. A notice file holds the library's
# name on its first line, a blank line, one paragraph saying what the
# program uses it for and under which licence, a blank line, and then the
# licence text as the library gives it.

# Sets <prefix>_NAME, <prefix>_ABOUT and <prefix>_LICENCE.
function(orl_read_notice prefix file)
  file(READ "${file}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(FIND "${text}" "\n\n" end_name)
  math(EXPR start_about "${end_name} + 2")
  string(SUBSTRING "${text}" 0 ${end_name} name)
  string(SUBSTRING "${text}" ${start_about} -1 rest)
  string(FIND "${rest}" "\n\n" end_about)
  if(end_name LESS 1 OR end_about LESS 1)
    message(FATAL_ERROR "${file}: expected a name, a paragraph and a licence text")
  endif()
  math(EXPR start_licence "${end_about} + 2")
  string(SUBSTRING "${rest}" 0 ${end_about} about)
  string(SUBSTRING "${rest}" ${start_licence} -1 licence)
  string(REPLACE "\n" " " about "${about}")
  string(REGEX REPLACE "\n+$" "" licence "${licence}")
  set(${prefix}_NAME "${name}" PARENT_SCOPE)
  set(${prefix}_ABOUT "${about}" PARENT_SCOPE)
  set(${prefix}_LICENCE "${licence}" PARENT_SCOPE)
endfunction()

function(orl_html_text var text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()
