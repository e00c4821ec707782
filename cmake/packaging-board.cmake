# The second Debian package, for those who build the board: boardmon-board, made by the same
# `cpack -G DEB` run as boardmon. Included by packaging.cmake before CPack.
#
#   lib/boardmon/firmware/board{,-eth}.{hex,elf}      the firmware images, for avrdude and boardemu
#   bin/boardemu, share/man/man1/boardemu.1.gz        the emulator and its manual page
#   <unit dir>/boardmon-bridge@.service               the serial bridge, one instance per port
#   lib/udev/rules.d/60-boardmon-bridge.rules         keeps ModemManager off a board's port
#   share/doc/boardmon-board/examples/bridge.conf     settings for an instance
#   share/lintian/overrides/boardmon-board            why the AVR images are not this machine's
#   share/doc/boardmon-board/copyright, changelog.gz
#
# Only install() calls that name COMPONENT board go here; everything else stays in boardmon
# (CMAKE_INSTALL_DEFAULT_COMPONENT_NAME, set at the top of the project).
if(WIN32)
  return()
endif()
if(NOT (TARGET boardemu AND TARGET firmware))
  message(STATUS "boardmon-board package: not made (it needs the firmware and boardemu)")
  return()
endif()

set(boardmon_board ${PROJECT_SOURCE_DIR}/packaging/linux/board)
set(boardmon_board_doc ${CMAKE_INSTALL_DATADIR}/doc/boardmon-board)

# The images are data for another processor: installed as they are, never stripped.
install(FILES ${BOARDMON_FIRMWARE_DIR}/board.hex ${BOARDMON_FIRMWARE_DIR}/board.elf
              ${BOARDMON_FIRMWARE_DIR}/board-eth.hex ${BOARDMON_FIRMWARE_DIR}/board-eth.elf
        DESTINATION lib/boardmon/firmware COMPONENT board)
install(TARGETS boardemu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT board)
boardmon_gzip_man_page(boardemu.1 boardmon_boardemu_gz)
add_custom_target(boardmon_board_man_pages ALL DEPENDS ${boardmon_boardemu_gz})
install(FILES ${boardmon_boardemu_gz} DESTINATION ${boardmon_man_dest} COMPONENT board)

install(FILES ${boardmon_board}/boardmon-bridge@.service
        DESTINATION ${BOARDMON_SYSTEMD_UNIT_DIR} COMPONENT board)
install(FILES ${boardmon_board}/60-boardmon-bridge.rules
        DESTINATION lib/udev/rules.d COMPONENT board)
install(FILES ${boardmon_board}/bridge.conf
        DESTINATION ${boardmon_board_doc}/examples COMPONENT board)
install(FILES ${boardmon_board}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME boardmon-board COMPONENT board)
# The same source, so the same copyright; a changelog of its own.
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION ${boardmon_board_doc}
        COMPONENT board)
configure_file(${boardmon_board}/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/board/changelog @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/board/changelog.gz
  COMMAND ${BOARDMON_GZIP} -9nfk ${CMAKE_CURRENT_BINARY_DIR}/board/changelog
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/board/changelog
  COMMENT "Compressing the board package's changelog"
  VERBATIM)
add_custom_target(boardmon_board_changelog ALL
                  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/board/changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/board/changelog.gz DESTINATION ${boardmon_board_doc}
        COMPONENT board)

# One .deb per component; the main one keeps the name, file name and fields it always had.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${CMAKE_INSTALL_DEFAULT_COMPONENT_NAME} board)
string(TOUPPER "${CMAKE_INSTALL_DEFAULT_COMPONENT_NAME}" boardmon_main_component)
set(CPACK_DEBIAN_${boardmon_main_component}_PACKAGE_NAME boardmon)
set(CPACK_DEBIAN_${boardmon_main_component}_FILE_NAME DEB-DEFAULT)
# Each package's description is its summary line and its body. CPack would put the project's
# summary line before every component's description unless that summary is CPack's own default.
set(CPACK_COMPONENT_${boardmon_main_component}_DESCRIPTION
    "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")

set(CPACK_DEBIAN_BOARD_PACKAGE_NAME boardmon-board)
set(CPACK_DEBIAN_BOARD_FILE_NAME DEB-DEFAULT)
string(CONCAT CPACK_COMPONENT_BOARD_DESCRIPTION
    "firmware, emulator and serial bridge for boardmon's board\n"
    "For building the board that boardmon monitors: an ATmega328P board such as\n"
    "the Arduino Uno, with a switch, a motion sensor and an LED.\n"
    "\n"
    "The firmware images, over the serial port (board.hex) or the W5100 Ethernet\n"
    "shield (board-eth.hex), with their ELF files; boardemu, which runs an image\n"
    "in the simavr emulator as a board on the network; and the bridge between a\n"
    "board on a USB serial port and TCP (the boardmon-bridge@ unit, on ser2net,\n"
    "with a udev rule), which keeps the board from being reset at each connection.")
set(CPACK_DEBIAN_BOARD_PACKAGE_DEPENDS ser2net)
set(CPACK_DEBIAN_BOARD_PACKAGE_SUGGESTS "avrdude, boardmon")
set(CPACK_DEBIAN_BOARD_PACKAGE_CONTROL_EXTRA
    ${boardmon_board}/postinst ${boardmon_board}/postrm)
