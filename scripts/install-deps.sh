#!/usr/bin/env bash
# Installs the Debian packages that building and testing boardmon need, when missing.
# Usage: scripts/install-deps.sh [native|firmware|windows|all]   (default: all)
#   native    building and testing boardmon and boardsim
#   firmware  the board's firmware (AVR toolchain) and boardemu (simavr), on top of native
#   windows   the mingw-w64 cross build and Wine, on top of native
set -euo pipefail
want=${1:-all}
case "$want" in
native | firmware | windows | all) ;;
*)
    echo "usage: $0 [native|firmware|windows|all]" >&2
    exit 2
    ;;
esac
pkgs=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
      clang-format time dpkg-dev file man-db groff-base unzip)
if [ "$want" = firmware ] || [ "$want" = all ]; then
    pkgs+=(gcc-avr avr-libc binutils-avr libsimavr-dev libelf-dev pkg-config)
fi
if [ "$want" = windows ] || [ "$want" = all ]; then
    pkgs+=(g++-mingw-w64-x86-64-posix wine wine64 googletest)
fi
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
