# The board's firmware and its emulator, built when their tools are there:
#   - build/firmware/board.elf and board.hex (UART) and board-eth.elf and board-eth.hex (W5100
#     Ethernet), from firmware/ in a sub-build with the AVR toolchain (gcc-avr, binutils-avr,
#     avr-libc); the Ethernet image's address settings (BOARD_IP, BOARD_PORT, BOARD_GATEWAY,
#     BOARD_SUBNET, BOARD_MAC) are checked here and passed on;
#   - build/boardemu, which runs that image in simavr (libsimavr-dev, libelf-dev).
# Without them the rest builds as before. BOARDMON_REQUIRE_FIRMWARE (on by default when the
# environment has CI=true) turns a missing tool into an error, so CI can never skip them quietly.

set(boardmon_require_default OFF)
if("$ENV{CI}" STREQUAL "true")
  set(boardmon_require_default ON)
endif()
option(BOARDMON_REQUIRE_FIRMWARE "Fail when the AVR toolchain or libsimavr is missing"
       ${boardmon_require_default})

function(boardmon_missing what packages)
  if(BOARDMON_REQUIRE_FIRMWARE)
    message(FATAL_ERROR "${what} not found: install ${packages} "
                        "(scripts/install-deps.sh firmware)")
  endif()
  message(STATUS "${what} not found (${packages}): not built, its tests not registered; "
                 "scripts/install-deps.sh firmware installs it")
endfunction()

# --- the firmware images ---
include(${CMAKE_CURRENT_LIST_DIR}/board-address.cmake)
board_address_settings()
find_program(BOARDMON_AVR_GXX avr-g++)
find_program(BOARDMON_AVR_OBJCOPY avr-objcopy)
find_file(BOARDMON_AVR_IO_H avr/io.h PATHS /usr/lib/avr/include NO_DEFAULT_PATH)
if(BOARDMON_AVR_GXX AND BOARDMON_AVR_OBJCOPY AND BOARDMON_AVR_IO_H)
  include(ExternalProject)
  set(BOARDMON_FIRMWARE_DIR ${CMAKE_BINARY_DIR}/firmware)
  # Always re-run: the sub-build itself decides what is out of date, in a second or less.
  ExternalProject_Add(firmware
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/firmware
    BINARY_DIR ${BOARDMON_FIRMWARE_DIR}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/avr-gcc.cmake
               -DCMAKE_BUILD_TYPE=MinSizeRel
               -DBOARD_IP=${BOARD_IP} -DBOARD_PORT=${BOARD_PORT} -DBOARD_GATEWAY=${BOARD_GATEWAY}
               -DBOARD_SUBNET=${BOARD_SUBNET} -DBOARD_MAC=${BOARD_MAC}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${BOARDMON_FIRMWARE_DIR}/board.elf ${BOARDMON_FIRMWARE_DIR}/board.hex
                     ${BOARDMON_FIRMWARE_DIR}/board-eth.elf ${BOARDMON_FIRMWARE_DIR}/board-eth.hex)
  set(BOARDMON_BOARD_ELF ${BOARDMON_FIRMWARE_DIR}/board.elf)
  set(BOARDMON_BOARD_ETH_ELF ${BOARDMON_FIRMWARE_DIR}/board-eth.elf)
else()
  boardmon_missing("The AVR toolchain" "gcc-avr binutils-avr avr-libc")
endif()

# --- the emulator ---
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(SIMAVR IMPORTED_TARGET simavr)
  pkg_check_modules(LIBELF IMPORTED_TARGET libelf)
endif()
# boardemu reaches into simavr's peripherals (the UART's and the SPI's structures, the SPI's byte
# timer) as simavr 1.6, Debian 12's, lays them out: an older one is refused, a newer one built
# with a warning, and boardemu says at run time what it then finds nothing to adjust.
set(BOARDMON_SIMAVR_MADE_FOR 1.6)
if(SIMAVR_FOUND AND SIMAVR_VERSION VERSION_LESS BOARDMON_SIMAVR_MADE_FOR)
  message(STATUS "libsimavr ${SIMAVR_VERSION} is older than ${BOARDMON_SIMAVR_MADE_FOR}, which "
                 "boardemu was made for")
  set(SIMAVR_FOUND FALSE)
elseif(SIMAVR_FOUND AND NOT SIMAVR_VERSION MATCHES "^1\\.6(\\.|$)")
  message(WARNING "libsimavr ${SIMAVR_VERSION}: boardemu was made for ${BOARDMON_SIMAVR_MADE_FOR} "
                  "and relies on its insides; the serial line's and the SPI bus's timing may be off")
endif()
if(SIMAVR_FOUND AND LIBELF_FOUND)
  add_subdirectory(tools/boardemu)
else()
  boardmon_missing("libsimavr ${BOARDMON_SIMAVR_MADE_FOR} or newer, or libelf,"
                   "libsimavr-dev libelf-dev pkg-config")
endif()
