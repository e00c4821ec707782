#!/usr/bin/env bash
# Cross-builds boardmon.exe and the unit tests for Windows with mingw-w64 and runs them under
# Wine, then runs the native end-to-end suite against boardmon.exe, so every transcript of the
# Windows build is compared byte for byte with the same expectations as the Linux build's.
# Needs: scripts/install-deps.sh windows. Builds into build-win/; takes the native end-to-end
# suite and boardsim from build/ (or $BOARDMON_NATIVE_BUILD), building them there if missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
started=$SECONDS

stage() {
    echo "-- $1 ($((SECONDS - started)) s)"
}

# The Wine prefix of the build tree, as the toolchain file has ctest use it.
# shellcheck source=scripts/wine-prefix.sh
source scripts/wine-prefix.sh
stage "preparing the Wine prefix"
start_wine "$root/build-win/wineprefix"
trap stop_wine EXIT

stage "building boardmon.exe and the unit tests"
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-win -j"$jobs"

stage "what boardmon.exe needs from Windows"
scripts/check-windows-exe.sh build-win/boardmon.exe

stage "unit tests under Wine"
# A zone away from UTC, written so that both Wine and the Windows C runtime read it, so the
# clock test can tell local time from UTC.
TZ=IST-5:30 ctest --test-dir build-win --output-on-failure -j"$jobs"

stage "boardmon.exe with a stand-in ws2_32.dll"
# boardmon.exe is copied into a scratch folder beside one of the stand-ins that
# tests/windows/standin_ws2_32.cpp builds, and Wine is told to take ws2_32.dll from there rather
# than its own. Each run's standard output must match byte for byte, and its exit status.
standins=build-win/tests/windows/standin
scratch=$(mktemp -d -t boardmon-standin.XXXXXX)
cleanup() {
    rm -rf "$scratch"
    stop_wine
}
trap cleanup EXIT
# What the monitor prints when Windows Sockets does not start: it asks its questions (both
# defaults, since the input is empty), the name lookup fails with 10093, and the first request
# finds no socket.
not_started=(
    "Enter Arduino IP Address: [127.0.0.1]: Enter the Arduino's TCP port[8888]:   HR_ResolvingBegin: 127.0.0.1:8888"
    "  HR_ResolvingEnd: 0.0.0.0:0"
    "  HR_Error: 10093,Winsock not initialized"
    "  HR_Connect: 127.0.0.1:8888"
    "On exit from initcomm, lasterror=10093"
    "@isSwitchOn"
    "@tlk_sendStr: s=1"
    "@tlk_i_encodePacket: s=1"
    "tlk_i_computeChecksum: "
    "@tlk_i_getPacketLen"
    " returning len as 4"
    "  cksum=53/5"
    "@tlk_i_xmitPacket: packet=5041"
    "  HR_Error: 10038,Socket operation on non-socket"
    "@tlk_getStr"
    "@tlk_i_recvPacket"
    "  HR_Error: 10038,Socket operation on non-socket"
    "  HR_Error: 10038,Socket operation on non-socket"
    "  HR_Error: 10038,Socket operation on non-socket"
    "@tlk_i_decode4Packet: packet="
    "  length packet < 4"
    "  decodePacket returned false to getstr"
    "tlk_getStr returned false"
)
printf '%s\r\n' "${not_started[@]}" >"$scratch/not-started.expected"
# The library cannot be loaded, or lacks a function: one line before any prompt, status 217.
printf 'Error loading Socket interface (ws2_32.dll)!\r\n' >"$scratch/refuses-load.expected"
cp "$scratch/refuses-load.expected" "$scratch/lacks-ntop.expected"
declare -A standin_status=([refuses-load]=217 [lacks-ntop]=217 [not-started]=0)
standin_failures=0
for kind in refuses-load lacks-ntop not-started; do
    dir=$scratch/$kind
    mkdir "$dir"
    cp build-win/boardmon.exe "$standins/$kind/ws2_32.dll" "$dir/"
    status=0
    WINEDLLOVERRIDES="$WINEDLLOVERRIDES;ws2_32=n" timeout 60 wine "$dir/boardmon.exe" \
        </dev/null >"$dir/out" 2>"$dir/err" || status=$?
    if cmp -s "$dir/out" "$scratch/$kind.expected" && [ "$status" -eq "${standin_status[$kind]}" ] &&
        [ ! -s "$dir/err" ]; then
        echo "  ok    $kind: exit status $status, output as expected"
    else
        standin_failures=$((standin_failures + 1))
        echo "  FAIL  $kind: exit status $status (expected ${standin_status[$kind]})" >&2
        diff <(cat -A "$scratch/$kind.expected") <(cat -A "$dir/out") >&2 || true
        cat "$dir/err" >&2
    fi
done
# With standard output unwritable as well, the report goes to standard error instead.
dir=$scratch/refuses-load
status=0
WINEDLLOVERRIDES="$WINEDLLOVERRIDES;ws2_32=n" timeout 60 wine "$dir/boardmon.exe" \
    </dev/null >/dev/full 2>"$dir/err-full" || status=$?
if [ "$status" -eq 217 ] &&
    cmp -s "$dir/err-full" <(printf 'Error loading Socket interface (ws2_32.dll)!\n'); then
    echo "  ok    refuses-load, standard output full: exit status 217, the report on standard error"
else
    standin_failures=$((standin_failures + 1))
    echo "  FAIL  refuses-load, standard output full: exit status $status (expected 217)" >&2
    cat -A "$dir/err-full" >&2
fi
[ "$standin_failures" -eq 0 ] || exit 1

stage "end-to-end transcripts of boardmon.exe"
native=${BOARDMON_NATIVE_BUILD:-build}
if [ ! -x "$native/tests/e2e/e2e_tests" ] || [ ! -x "$native/boardsim" ]; then
    if [ ! -f "$native/CMakeCache.txt" ]; then
        cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    fi
    cmake --build "$native" -j"$jobs" --target e2e_tests boardsim
fi
BOARDMON_CMD="wine $root/build-win/boardmon.exe" \
    ctest --test-dir "$native/tests/e2e" --output-on-failure -j"$jobs"

stage "Windows suite passed"
