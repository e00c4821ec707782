# Makes one text file of the Windows zip from its source: substitutes @VARIABLES@, turns Markdown
# into an HTML page when MARKDOWN names discount's converter, and ends every line with CR LF.
#   cmake -DIN=source -DOUT=file [-DMARKDOWN=/usr/bin/markdown] -DPROJECT_VERSION=...
#         -DBOARDMON_DEFAULT_ADDRESS=... -P windows-text.cmake
foreach(required IN ITEMS IN OUT PROJECT_VERSION BOARDMON_DEFAULT_ADDRESS)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "windows-text.cmake: ${required} is not set")
  endif()
endforeach()

configure_file(${IN} ${OUT}.sub @ONLY)
file(READ ${OUT}.sub text)
if(MARKDOWN)
  # nopants: quotes, dashes and dots stay as typed, as they are in the trace.
  execute_process(COMMAND ${MARKDOWN} -f fencedcode,nopants,dlextra,nosuperscript,noalphalist ${OUT}.sub
                  OUTPUT_VARIABLE body RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${MARKDOWN} failed on ${IN}")
  endif()
  # The page's title is its first heading.
  if(NOT text MATCHES "^# ([^\n]*)")
    message(FATAL_ERROR "${IN} does not begin with a '# ' heading")
  endif()
  set(title "${CMAKE_MATCH_1}")
  string(REPLACE "&" "&amp;" title "${title}")
  string(REPLACE "<" "&lt;" title "${title}")
  file(READ ${CMAKE_CURRENT_LIST_DIR}/windows-page.html page)
  string(REPLACE "@TITLE@" "${title}" page "${page}")
  string(REPLACE "@BODY@" "${body}" text "${page}")
endif()
file(REMOVE ${OUT}.sub)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
