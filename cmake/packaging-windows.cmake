# The Windows zip, laid out for a Windows user: one folder with boardmon.exe, its manual and the
# operator guide as HTML pages, the Windows notes, the alarm sound with a script that installs
# it, and an example script (with its answers file) that runs boardmon unattended. Every text
# file ends its lines with CR LF; the sources live in packaging/windows/.
#
#   cd build-pkg-win && cpack -G ZIP      boardmon-<version>-win64.zip
#
# Needs discount's markdown (Debian package discount) for the two pages.

find_program(BOARDMON_MARKDOWN markdown REQUIRED)
execute_process(COMMAND ${BOARDMON_MARKDOWN} -V OUTPUT_VARIABLE boardmon_markdown_version
                ERROR_QUIET)
if(NOT boardmon_markdown_version MATCHES "discount")
  message(FATAL_ERROR "${BOARDMON_MARKDOWN} is not discount's markdown (Debian package discount)")
endif()

set(boardmon_win_src ${PROJECT_SOURCE_DIR}/packaging/windows)
set(boardmon_win_out ${CMAKE_CURRENT_BINARY_DIR}/windows)
set(boardmon_win_files)

# boardmon_windows_text(SOURCE NAME): the zip's text file NAME, made from SOURCE; a .md source
# becomes an HTML page.
function(boardmon_windows_text source name)
  set(markdown)
  if(source MATCHES "\\.md$")
    set(markdown -DMARKDOWN=${BOARDMON_MARKDOWN})
  endif()
  add_custom_command(
    OUTPUT ${boardmon_win_out}/${name}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${boardmon_win_out}
    COMMAND ${CMAKE_COMMAND} -DIN=${source} -DOUT=${boardmon_win_out}/${name} ${markdown}
            -DPROJECT_VERSION=${PROJECT_VERSION}
            -DBOARDMON_DEFAULT_ADDRESS=${BOARDMON_DEFAULT_ADDRESS}
            -P ${PROJECT_SOURCE_DIR}/cmake/windows-text.cmake
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/windows-text.cmake
            ${PROJECT_SOURCE_DIR}/cmake/windows-page.html
    COMMENT "Making ${name} for the Windows zip"
    VERBATIM)
  set(boardmon_win_files ${boardmon_win_files} ${boardmon_win_out}/${name} PARENT_SCOPE)
endfunction()

boardmon_windows_text(${boardmon_win_src}/README.txt README.txt)
boardmon_windows_text(${boardmon_win_src}/boardmon.md boardmon.html)
boardmon_windows_text(${boardmon_win_src}/operator-guide.md operator-guide.html)
boardmon_windows_text(${boardmon_win_src}/install-alarm.cmd install-alarm.cmd)
boardmon_windows_text(${boardmon_win_src}/run-boardmon.cmd run-boardmon.cmd)
boardmon_windows_text(${boardmon_win_src}/answers.txt answers.txt)
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  boardmon_windows_text(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt)
endif()
add_custom_target(boardmon_windows_files ALL DEPENDS ${boardmon_win_files})

install(TARGETS boardmon RUNTIME DESTINATION .)
install(FILES ${boardmon_win_files} ${PROJECT_SOURCE_DIR}/data/klaxon-short.wav DESTINATION .)

set(CPACK_PACKAGE_NAME boardmon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "boardmon")
set(CPACK_PACKAGE_FILE_NAME boardmon-${PROJECT_VERSION}-win64)
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
include(CPack)
