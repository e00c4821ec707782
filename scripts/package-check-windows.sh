#!/usr/bin/env bash
# Builds the Windows zip in build-pkg-win/ with the mingw-w64 cross compiler and checks it as a
# Windows user would meet it: its file list and line ends, what boardmon.exe needs from Windows,
# no Linux path in anything it ships, and under Wine (in build-win/wineprefix) the unpacked
# boardmon.exe and the zip's two scripts against the simulated board of build-pkg/ (the Linux
# package's build, made here when it is missing).
# Prints one line per check and a closing "N passed, N failed" line; exits non-zero on any
# failure, and with 77 (CTest's "skipped") when there is no cross compiler. CTest runs it as
# package.windows (label package).
# shellcheck disable=SC2317  # functions run through check() and the EXIT trap
name=package-check-windows
# shellcheck source=scripts/lib/check.sh
source "$(dirname "$0")/lib/check.sh"
# shellcheck source=scripts/wine-prefix.sh
source scripts/wine-prefix.sh
wine_alarm=
cleanup_more() {
    if [ -n "$wine_alarm" ]; then restore_wine_alarm; fi
    stop_wine
}

if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    echo "== Windows zip: skipped (no x86_64-w64-mingw32-g++-posix)"
    exit 77
fi
require_tools cmake cpack dpkg-buildflags file unzip strings od

# The board that boardmon.exe talks to: the one the Debian package ships.
echo "== the simulated board (build-pkg/)"
build_pkg_tree boardsim
boardsim=$src/build-pkg/boardsim

echo "== Windows zip (build-pkg-win/)"
if [ ! -f cmake/mingw-w64.cmake ]; then
    fail "cmake/mingw-w64.cmake exists"
    finish
fi
cmake -S . -B build-pkg-win -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >"$scratch/wconfigure.log" 2>&1 ||
    { cat "$scratch/wconfigure.log"; fail "configure build-pkg-win"; finish; }
cmake --build build-pkg-win -j"$jobs" >"$scratch/wbuild.log" 2>&1 ||
    { cat "$scratch/wbuild.log"; fail "build build-pkg-win"; finish; }
rm -f build-pkg-win/boardmon-*.zip
(cd build-pkg-win && cpack -G ZIP) >"$scratch/wcpack.log" 2>&1 ||
    { cat "$scratch/wcpack.log"; fail "cpack -G ZIP"; finish; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-pkg-win/CMakeCache.txt)
zip=build-pkg-win/boardmon-$version-win64.zip
if [ ! -f "$zip" ]; then
    fail "$zip made"
    ls build-pkg-win/*.zip 2>/dev/null || true
    finish
fi
echo "   $zip"
cr=$'\r'
top=boardmon-$version-win64
unzip -Z1 "$zip" >"$scratch/zip.list"
# One folder, laid out for a Windows user; no bin/ or share/ tree, no boardsim.
win_files=(README.txt answers.txt boardmon.exe boardmon.html install-alarm.cmd
           klaxon-short.wav operator-guide.html run-boardmon.cmd)
if [ -f LICENSE ]; then win_files+=(LICENSE.txt); fi
listed=$(grep -v '/$' "$scratch/zip.list" | sort | tr '\n' ' ')
wanted=$(printf "$top/%s\n" "${win_files[@]}" | sort | tr '\n' ' ')
check "zip holds exactly ${win_files[*]} in $top/" test "$listed" = "$wanted"
[ "$listed" = "$wanted" ] || echo "   zip holds: $listed"
unzip -q "$zip" -d "$scratch/win"
win=$scratch/win/$top
exe=$win/boardmon.exe
check "boardmon.exe is a 64-bit Windows console program" \
    grep -q '^PE32+ executable (console) x86-64' <(file -b "$exe")
# The zip is all a Windows machine gets: only DLLs that Windows ships, no socket DLL at load
# time, and the oldest Windows it runs on in its header and in README.txt.
check "boardmon.exe: imports and Windows version (scripts/check-windows-exe.sh)" \
    scripts/check-windows-exe.sh "$exe" docs/windows.md "$win/README.txt"
# Text: CR LF only, ending in a line end.
crlf_only() {
    local lfs crs crlfs
    lfs=$(tr -cd '\n' <"$1" | wc -c)
    crs=$(tr -cd '\r' <"$1" | wc -c)
    crlfs=$(grep -c $'\r$' "$1" || true)
    [ "$lfs" -gt 0 ] && [ "$lfs" -eq "$crs" ] && [ "$lfs" -eq "$crlfs" ] &&
        [ "$(tail -c 1 "$1" | od -An -tx1 | tr -d ' ')" = 0a ]
}
for f in "${win_files[@]}"; do
    case $f in *.exe | *.wav) continue ;; esac
    check "$f: every line ends in CR LF" crlf_only "$win/$f"
done
# Nothing that only makes sense on Linux: an absolute Unix path (c:/tmp is fine), a build
# tree path, or the Linux tools.
linux='(^|[^:A-Za-z0-9_.<~-])/(usr|etc|tmp|var|home|dev|bin|opt|proc|lib|run|srv)(/|\b)|~/|\bbuild/|\bapt(-get)?\b|\baplay\b|\bsudo\b|\.deb\b|\bsystemctl\b|\bjournalctl\b'
# Text files whole; the executable by its strings, as a reader of it would see them.
{ grep -rInoE "$linux" "$win" || true; strings -a "$exe" | grep -noE "$linux" | sed 's/^/boardmon.exe:/' || true; } \
    >"$scratch/linux.txt"
check "no Linux path, apt or aplay in anything the zip ships" test ! -s "$scratch/linux.txt"
head -n 5 "$scratch/linux.txt"
check "no @VARIABLE@ left unsubstituted" test -z "$(grep -rIlE '@[A-Z_]+@' "$win" || true)"
check "klaxon-short.wav is the committed alarm" cmp -s "$win/klaxon-short.wav" data/klaxon-short.wav
two_answers() {
    local text
    text=$(cat "$1")
    [[ $text =~ ^[^$'\r\n']+$'\r\n'[0-9]+$'\r'$ ]]
}
check "answers.txt: an address line, then a port line" two_answers "$win/answers.txt"
# The two pages, as a browser gets them.
man_page=$win/boardmon.html
check "boardmon.html is a page titled with the version" \
    grep -qF "<title>boardmon $version manual (Windows)</title>" "$man_page"
check "boardmon.html shows the address prompt" grep -qF 'Enter Arduino IP Address: [127.0.0.1]:' "$man_page"
check "boardmon.html shows the port prompt" grep -qF "Enter the Arduino's TCP port[8888]:" "$man_page"
check "boardmon.html gives exit statuses 0, 2 and 217" \
    test "$(grep -oE '<dt>[0-9]+</dt>' "$man_page" | tr -d '\n')" = '<dt>0</dt><dt>2</dt><dt>217</dt>'
check "boardmon.html documents --help and --version" \
    test -n "$(grep -F -e '<dt><code>--help</code></dt>' "$man_page" || true)" -a \
    -n "$(grep -F -e '<dt><code>--version</code></dt>' "$man_page" || true)"
check "boardmon.html names the alarm file" grep -qF 'c:\tmp\klaxon-short.wav' "$man_page"
check "operator-guide.html has the failure table" \
    grep -qE '<td> *<code>tlk_getStr returned false</code> *</td>' "$win/operator-guide.html"

echo "== the unpacked zip under Wine (build-win/wineprefix)"
if ! command -v wine >/dev/null || ! command -v winepath >/dev/null; then
    fail "wine is installed (scripts/install-deps.sh windows installs it)"
    finish
fi
start_wine "$src/build-win/wineprefix"
# install-alarm.cmd writes c:\tmp\klaxon-short.wav of the prefix: whatever is there now is
# put back at the end.
wine_alarm=$WINEPREFIX/drive_c/tmp/klaxon-short.wav
restore_wine_alarm() {
    rm -f "$wine_alarm"
    if [ -e "$scratch/alarm.saved" ]; then mv "$scratch/alarm.saved" "$wine_alarm"; fi
}
if [ -e "$wine_alarm" ]; then mv "$wine_alarm" "$scratch/alarm.saved"; fi
# run_cmd SCRIPT OUT: runs a script of the zip as cmd does, in the zip's folder; sets status.
run_cmd() {
    status=0
    (cd "$win" && timeout 120 wine cmd /c "$1") >"$2" 2>&1 || status=$?
}
run_cmd install-alarm.cmd "$scratch/alarm1.out"
check "install-alarm.cmd with no alarm there: exit status 0 (got $status)" test "$status" -eq 0
check "... and c:\\tmp\\klaxon-short.wav is the zip's alarm" cmp -s "$wine_alarm" "$win/klaxon-short.wav"
printf 'an alarm of the operator'"'"'s own' >"$wine_alarm"
run_cmd install-alarm.cmd "$scratch/alarm2.out"
check "install-alarm.cmd over an alarm of the operator's: exit status 0 (got $status)" test "$status" -eq 0
check "... and leaves that alarm as it was" \
    test "$(cat "$wine_alarm")" = "an alarm of the operator's own"
restore_wine_alarm
wine_alarm=

# boardmon.exe against the installed simulator, which serves one connection after another,
# each with the switch off at once.
start_sim "$boardsim" "$scratch/wsim" --cycles .
if [ -z "$port" ]; then
    fail "installed boardsim starts listening for boardmon.exe"
    cat "$scratch/wsim.err"
    finish
fi
failed_before=$failed
status=0
printf '\r\n%s\r\n' "$port" | (cd "$win" && timeout 60 wine boardmon.exe) \
    >"$scratch/wmon.out" 2>"$scratch/wmon.err" || status=$?
check "unpacked boardmon.exe exits with 0 (got $status)" test "$status" -eq 0
check "... starts with both prompts and the default address" \
    grep -qF "Enter Arduino IP Address: [127.0.0.1]: Enter the Arduino's TCP port[8888]:   HR_ResolvingBegin: 127.0.0.1:$port$cr" \
    <(head -n 1 "$scratch/wmon.out")
check "... connects (lasterror=0)" grep -qxF "On exit from initcomm, lasterror=0$cr" "$scratch/wmon.out"
check "... reads the switch off" grep -qxF "@isSwitchOn: returns 0$cr" "$scratch/wmon.out"
check "... ends with two HR_SocketClose lines and CR LF" \
    test "$(tail -n 2 "$scratch/wmon.out" | tr -d '\r' | tr '\n' '|')" = '  HR_SocketClose: |  HR_SocketClose: |'
check "... writes nothing on standard error" test ! -s "$scratch/wmon.err"

# run-boardmon.cmd: three runs, a second's pause between them, answers from a file of the
# test's, appended to a log that already holds a line.
printf '\r\n%s\r\n' "$port" >"$scratch/answers.txt"
printf 'a line from before\r\n' >"$scratch/runs.log"
started_ms=$(date +%s%3N)
BOARDMON_ANSWERS=$(winepath -w "$scratch/answers.txt") BOARDMON_LOG=$(winepath -w "$scratch/runs.log") \
    BOARDMON_RUNS=3 BOARDMON_PAUSE=1 run_cmd run-boardmon.cmd "$scratch/runs.out"
took_ms=$(($(date +%s%3N) - started_ms))
log=$scratch/runs.log
check "run-boardmon.cmd with BOARDMON_RUNS=3: exit status 0 (got $status)" test "$status" -eq 0
check "... paused between runs (two 1 s pauses; took $took_ms ms)" test "$took_ms" -ge 1900
check "... appended to the log (its first line is still there)" \
    test "$(head -n 1 "$log")" = "a line from before$cr"
check "... framed each run with start and end lines, exit status 0" \
    test "$(grep -aoE '^==== run [0-9]+: boardmon (started|ended .*, exit status -?[0-9]+)' "$log" |
        sed -E 's/ started.*/ started/; s/ ended .*, exit status / ended /' | tr '\n' '|')" = \
    '==== run 1: boardmon started|==== run 1: boardmon ended 0|==== run 2: boardmon started|==== run 2: boardmon ended 0|==== run 3: boardmon started|==== run 3: boardmon ended 0|'
# Each run's trace is what boardmon.exe printed above; whether it had to wait for an answer
# (HR_CanRead) is a matter of timing.
grep -av -e '^==== run ' -e "^$cr\$" -e "^  HR_CanRead: $cr\$" "$log" | tail -n +2 >"$scratch/runs.traces"
for _ in 1 2 3; do grep -av "^  HR_CanRead: $cr\$" "$scratch/wmon.out"; done >"$scratch/runs.expected"
check "... and holds three whole traces, byte for byte" cmp -s "$scratch/runs.expected" "$scratch/runs.traces"
# Settings that the script refuses before it starts boardmon: exit status 1 and a line that
# names the setting.
bad_settings=(
    "BOARDMON_RUNS=three"
    "BOARDMON_PAUSE=5s"
    "BOARDMON_ANSWERS=$(winepath -w "$scratch/no-such-answers.txt")"
    'BOARDMON_LOG=c:\no-such-folder\boardmon.log'
)
for setting in "${bad_settings[@]}"; do
    status=0
    (cd "$win" && env BOARDMON_ANSWERS="$(winepath -w "$scratch/answers.txt")" \
        BOARDMON_LOG="$(winepath -w "$scratch/refused.log")" BOARDMON_RUNS=1 BOARDMON_PAUSE=0 \
        "$setting" timeout 60 wine cmd /c run-boardmon.cmd) >"$scratch/refused.out" 2>&1 ||
        status=$?
    check "run-boardmon.cmd refuses $setting: exit status 1 (got $status)" test "$status" -eq 1
    check "... and says why" grep -q "^run-boardmon: ${setting%%=*}: " "$scratch/refused.out"
done
check "... and starts no boardmon then (no log written)" test ! -s "$scratch/refused.log"
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
sim_pid=
check "the board saw four connections, each ended by boardmon" \
    test "$(grep -c '^eof' "$scratch/wsim.log")" -eq 4
if [ "$failed" -gt "$failed_before" ]; then
    echo "--- boardmon.exe output"; tr -d '\r' <"$scratch/wmon.out" | tail -n 20
    echo "--- boardmon.exe standard error"; cat "$scratch/wmon.err"
    echo "--- run-boardmon.cmd"; cat "$scratch/runs.out"
    echo "--- its log"; tr -d '\r' <"$log" | tail -n 30
    echo "--- boardsim log"; tail -n 20 "$scratch/wsim.log"
fi

finish
