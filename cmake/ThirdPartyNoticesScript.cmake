# Run with cmake -P by orl_notices_file: writes THIRD-PARTY-NOTICES.txt.

include(${CMAKE_CURRENT_LIST_DIR}/Notices.cmake)

set(rule "==============================================================================")

# The paragraph wrapped at 78 columns, as the rest of the file is.
function(wrap var text)
  string(REPLACE " " ";" words "${text}")
  set(out "")
  set(line "")
  foreach(word ${words})
    string(LENGTH "${line} ${word}" width)
    if(line STREQUAL "")
      set(line "${word}")
    elseif(width GREATER 78)
      string(APPEND out "${line}\n")
      set(line "${word}")
    else()
      string(APPEND line " ${word}")
    endif()
  endforeach()
  set(${var} "${out}${line}" PARENT_SCOPE)
endfunction()

file(READ "${SOURCE_DIR}/notices/intro.txt" intro)
file(READ "${SOURCE_DIR}/notices/tools.txt" tools)
set(out "${intro}\n\n${rule}\nHELPER PROGRAMS FETCHED BY SETUP\n${rule}\n\n${tools}\n\n")
string(APPEND out "${rule}\nLIBRARIES BUILT INTO THIS PROGRAM\n${rule}\n")

string(REPLACE "|" ";" notices "${NOTICES}")
foreach(notice ${notices})
  orl_read_notice(n "${SOURCE_DIR}/notices/${notice}.txt")
  wrap(about "${n_ABOUT}")
  string(APPEND out "\n\n${n_NAME}\n\n${about}\n\n${n_LICENCE}\n")
endforeach()

if(CRLF)
  string(REPLACE "\n" "\r\n" out "${out}")
endif()
file(WRITE "${OUTPUT}.tmp" "${out}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
