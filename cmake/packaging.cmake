# Installation and packages (Linux; the Windows zip is cmake/packaging-windows.cmake).
#
#   cmake --install build --prefix /opt/boardmon   bin/boardmon, bin/boardsim, share/man/man1/...
#   cd build && cpack -G DEB                       boardmon_<version>_<arch>.deb
#
# The Debian package takes its library dependencies from dpkg-shlibdeps (package dpkg-dev).

include(GNUInstallDirs)

set(BOARDMON_PACKAGE_MAINTAINER "boardmon maintainers <maintainers@boardmon.example.org>"
    CACHE STRING "Maintainer of the Debian package and its changelog (Name <address>)")

# Directories that the install creates: rwxr-xr-x whatever the umask of the build.
set(boardmon_dir_permissions
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${boardmon_dir_permissions})

install(TARGETS boardmon RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET boardsim)
  install(TARGETS boardsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET boardwatch)
  install(TARGETS boardwatch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Manual pages: gzipped where man(1) reads them (Debian policy wants them compressed).
set(boardmon_man_pages boardmon.1)
if(TARGET boardsim)
  list(APPEND boardmon_man_pages boardsim.1)
endif()
if(TARGET boardwatch)
  list(APPEND boardmon_man_pages boardwatch.1)
endif()
set(boardmon_man_dest ${CMAKE_INSTALL_MANDIR}/man1)
find_program(BOARDMON_GZIP gzip REQUIRED)
# boardmon_gzip_man_page(PAGE OUT): the rule that makes man/PAGE.gz in the build tree; OUT is
# set to its path.
function(boardmon_gzip_man_page page out)
  set(source ${PROJECT_SOURCE_DIR}/man/${page})
  set(gz ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz)
  # -n: no name or time stamp in the header, so the same page always gives the same bytes.
  add_custom_command(
    OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${CMAKE_CURRENT_BINARY_DIR}/man/${page}
    COMMAND ${BOARDMON_GZIP} -9nf ${CMAKE_CURRENT_BINARY_DIR}/man/${page}
    DEPENDS ${source}
    COMMENT "Compressing manual page ${page}"
    VERBATIM)
  set(${out} ${gz} PARENT_SCOPE)
endfunction()
set(boardmon_gz_pages)
foreach(page IN LISTS boardmon_man_pages)
  boardmon_gzip_man_page(${page} gz)
  list(APPEND boardmon_gz_pages ${gz})
endforeach()
add_custom_target(boardmon_man_pages ALL DEPENDS ${boardmon_gz_pages})
install(FILES ${boardmon_gz_pages} DESTINATION ${boardmon_man_dest})

install(FILES ${PROJECT_SOURCE_DIR}/docs/operator-guide.md ${PROJECT_SOURCE_DIR}/docs/protocol.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# --- Linux: the alarm, the service, and Debian's copyright and changelog ---
#
#   share/boardmon/klaxon-short.wav           the alarm that /tmp/klaxon-short.wav links to
#   lib/tmpfiles.d/boardmon.conf              makes that link at boot, never over a file
#   <unit dir>/boardmon@.service              one instance per board (systemd)
#   share/doc/boardmon/examples/board.answers an answers file for an instance
#   share/doc/boardmon/examples/boardwatch.conf, notify-mail, notify-push
#                                             boardwatch's settings; two notify commands
#   /etc/boardmon/boardwatch.conf             the same settings, a conffile (package only)
#   share/doc/boardmon/copyright, changelog.gz
if(NOT WIN32)
  set(BOARDMON_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
      "Where the systemd unit goes, under the install prefix")
  set(boardmon_linux ${PROJECT_SOURCE_DIR}/packaging/linux)
  install(FILES ${PROJECT_SOURCE_DIR}/data/klaxon-short.wav
          DESTINATION ${CMAKE_INSTALL_DATADIR}/boardmon)
  install(FILES ${boardmon_linux}/boardmon.tmpfiles
          DESTINATION lib/tmpfiles.d RENAME boardmon.conf)
  install(FILES ${boardmon_linux}/boardmon@.service DESTINATION ${BOARDMON_SYSTEMD_UNIT_DIR})
  install(FILES ${boardmon_linux}/board.answers ${boardmon_linux}/boardwatch.conf
                ${boardmon_linux}/notify-mail ${boardmon_linux}/notify-push
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

  # The copyright file in Debian's machine-readable form, its licence text taken from LICENSE
  # (each line indented by one space, an empty line written " .").
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE boardmon_license)
  string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" boardmon_license "${boardmon_license}")
  string(REGEX REPLACE "\n$" "" boardmon_license "${boardmon_license}")
  string(REPLACE "\n\n" "\n.\n" boardmon_license "${boardmon_license}")
  string(REPLACE "\n" "\n " boardmon_license "${boardmon_license}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/copyright
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: boardmon\n"
       "\n"
       "Files: *\n"
       "Copyright: 2026 The boardmon developers\n"
       "License: Expat\n"
       " ${boardmon_license}\n")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

  configure_file(${boardmon_linux}/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/changelog @ONLY)
  add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
    COMMAND ${BOARDMON_GZIP} -9nfk ${CMAKE_CURRENT_BINARY_DIR}/changelog
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog
    COMMENT "Compressing the changelog"
    VERBATIM)
  add_custom_target(boardmon_changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# --- CPack ---
set(CPACK_PACKAGE_NAME boardmon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "boardmon")
set(CPACK_PACKAGE_CONTACT "${BOARDMON_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "console monitor for a switch, motion sensor and LED board over TCP")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "boardmon connects to a small board (switch, motion sensor, LED) over one TCP\n"
    "connection and polls it once a second while its switch is on: it lights the\n"
    "LED and sounds an alarm when motion is reported, turns the LED off otherwise,\n"
    "and writes every step of the conversation to standard output.\n"
    "\n"
    "boardsim, a simulated board for trying the monitor out without hardware, is\n"
    "included.")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${boardmon_dir_permissions})

set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_PACKAGE_NAME boardmon)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BOARDMON_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# boardwatch opens libmosquitto at run time, where dpkg-shlibdeps cannot see it; CPack adds the
# libraries it does find to this list.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libmosquitto1 (>= 2.0)")
# The alarm is played with aplay; the example notify commands use curl and a sendmail.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "alsa-utils, curl, default-mta | mail-transport-agent")
# Make the alarm link and tell systemd about the unit at install, not only at the next boot.
# boardwatch's settings are a conffile: dpkg keeps an operator's changes over upgrades.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/linux/postinst ${PROJECT_SOURCE_DIR}/packaging/linux/postrm
    ${PROJECT_SOURCE_DIR}/packaging/linux/conffiles)
# The conffile goes into the package alone, at /etc/boardmon whatever the install prefix: a
# `cmake --install --prefix /opt/boardmon` writes nothing outside its prefix.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-conffiles.cmake)
set(CPACK_BOARDMON_CONFFILE ${PROJECT_SOURCE_DIR}/packaging/linux/boardwatch.conf)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The board builders' package, boardmon-board, from the same run.
include(${CMAKE_CURRENT_LIST_DIR}/packaging-board.cmake)

include(CPack)
