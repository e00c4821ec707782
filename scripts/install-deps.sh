#!/usr/bin/env bash
# Installs the Debian packages that building and testing boardmon need, when missing.
# Usage: scripts/install-deps.sh [native|firmware|windows|all]   (default: all)
#   native    what scripts/demo.sh needs: the compiler and the build tools
#   firmware  what scripts/demo.sh --firmware needs: native, the AVR toolchain and simavr
#   windows   what scripts/test-windows.sh needs: the tests' packages, mingw-w64 and Wine
#   all       what scripts/test-all.sh needs: all of the above, lintian, systemd's tools and
#             ser2net
set -euo pipefail
want=${1:-all}
# boardwatch reads its settings with libinih and tells systemd its state with libsystemd.
build=(cmake g++ make pkg-config libinih-dev libsystemd-dev)
# boardwatch's MQTT destination: the client library and JSON.
build+=(libmosquitto-dev nlohmann-json3-dev)
tests=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev clang-format time
       dpkg-dev file man-db groff-base unzip)
# The MQTT tests run a real broker (mosquitto, mosquitto_passwd) with certificates from openssl.
tests+=(mosquitto openssl)
firmware=(gcc-avr avr-libc binutils-avr libsimavr-dev libelf-dev pkg-config)
# discount's markdown makes the Windows zip's HTML pages.
windows=(g++-mingw-w64-x86-64-posix wine wine64 googletest discount)
# lintian checks the .deb; systemd brings systemd-analyze and systemd-tmpfiles for the unit and
# the tmpfiles.d entry (nothing is started).
packages=(lintian systemd curl python3)
# ser2net is the serial bridge that boardmon-board's unit runs; its tests run it.
packages+=(ser2net)
case "$want" in
native) pkgs=("${build[@]}") ;;
firmware) pkgs=("${build[@]}" "${firmware[@]}") ;;
windows) pkgs=("${build[@]}" "${tests[@]}" "${windows[@]}") ;;
all) pkgs=("${build[@]}" "${tests[@]}" "${firmware[@]}" "${windows[@]}" "${packages[@]}") ;;
*)
    echo "usage: $0 [native|firmware|windows|all]" >&2
    exit 2
    ;;
esac
missing=()
for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
