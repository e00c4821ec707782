#!/usr/bin/env bash
# Builds the release packages and checks them as a user would meet them:
#   - the Debian package from a Release build in build-pkg/ (with Debian's hardening flags): its
#     control fields, its file list, lintian, the systemd unit (systemd-analyze verify and
#     security), the tmpfiles.d entry (systemd-tmpfiles on a scratch root), the installed
#     monitor against the installed simulator, the installed boardwatch run as the unit runs it
#     with the packaged settings, the two example notify commands, and the manual pages as
#     man(1) renders them;
#   - when the mingw-w64 cross compiler is there, the Windows zip from build-pkg-win/: its file
#     list and line ends, what boardmon.exe needs from Windows, no Linux path in anything it
#     ships, and under Wine (in build-win/wineprefix) the unpacked boardmon.exe and the zip's
#     two scripts against the installed simulator.
# Prints one line per check and a closing "N passed, N failed" line; exits non-zero on any
# failure.
# shellcheck disable=SC2317  # functions run through check() and the EXIT trap
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
jobs=$(nproc)

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "  ok    $1"; }
fail() { failed=$((failed + 1)); echo "  FAIL  $1"; }
# check DESCRIPTION COMMAND...: the command's exit status decides.
check() {
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}
finish() {
    echo "package-check: $passed passed, $failed failed"
    if [ "$failed" -eq 0 ]; then exit 0; fi
    exit 1
}

for tool in cmake cpack dpkg-deb dpkg-shlibdeps dpkg-buildflags dpkg gzip groff man file unzip \
    lintian systemd-analyze systemd-tmpfiles curl python3; do
    if ! command -v "$tool" >/dev/null; then
        fail "tool $tool is missing (scripts/install-deps.sh installs it)"
    fi
done
[ "$failed" -eq 0 ] || finish

scratch=$(mktemp -d -t boardmon-pkg.XXXXXX)
sim_pid=
wine_alarm=
cleanup() {
    if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; fi
    if [ -n "$wine_alarm" ]; then restore_wine_alarm; fi
    stop_wine
    rm -rf "$scratch"
}
trap cleanup EXIT
# shellcheck source=scripts/wine-prefix.sh
source scripts/wine-prefix.sh

# start_sim BOARDSIM PREFIX ARGS...: starts a simulated board on a free loopback port with ARGS,
# its output in PREFIX.out and PREFIX.err and its exchange log in PREFIX.log. Sets sim_pid, and
# port once it listens (empty if it never does).
start_sim() {
    local boardsim=$1 prefix=$2
    shift 2
    # The file exists before the first look at it: the redirection below happens in the child,
    # which a busy machine may not have run yet, and sed on a missing file would end this script.
    : >"$prefix.out"
    "$boardsim" --listen 127.0.0.1:0 --log "$prefix.log" "$@" >"$prefix.out" 2>"$prefix.err" &
    sim_pid=$!
    port=
    for _ in $(seq 100); do
        port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$prefix.out")
        [ -n "$port" ] && break
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep 0.05
    done
}

# --- the Debian package ---
echo "== Debian package (build-pkg/)"
# The flags Debian builds its own packages with (fortify, stack protector, full RELRO); no
# compiler ident in our objects.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
deb_cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS) -fno-ident"
deb_ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B build-pkg -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DCMAKE_CXX_FLAGS="$deb_cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$deb_ldflags" >"$scratch/configure.log" ||
    { cat "$scratch/configure.log"; fail "configure build-pkg"; finish; }
cmake --build build-pkg -j"$jobs" >"$scratch/build.log" 2>&1 ||
    { cat "$scratch/build.log"; fail "build build-pkg"; finish; }
rm -f build-pkg/boardmon_*.deb build-pkg/boardmon-board_*.deb
(cd build-pkg && cpack -G DEB) >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; fail "cpack -G DEB"; finish; }

shopt -s nullglob
debs=(build-pkg/boardmon_*.deb)
shopt -u nullglob
if [ "${#debs[@]}" -ne 1 ]; then
    fail "exactly one build-pkg/boardmon_*.deb (found ${#debs[@]})"
    finish
fi
deb=${debs[0]}
echo "   $deb"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-pkg/CMakeCache.txt)
arch=$(dpkg --print-architecture)
field() { dpkg-deb -f "$deb" "$1"; }

check "file name is boardmon_${version}_${arch}.deb" test "$(basename "$deb")" = "boardmon_${version}_${arch}.deb"
check "Package: boardmon" test "$(field Package)" = boardmon
check "Version: $version (the project's)" test "$(field Version)" = "$version"
check "Architecture: $arch" test "$(field Architecture)" = "$arch"
check "Maintainer is 'Name <address>'" grep -Eq '^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$' <<<"$(field Maintainer)"
check "Section and Priority set" test -n "$(field Section)" -a "$(field Priority)" = optional
check "Description has a summary and a body" test "$(field Description | wc -l)" -ge 3

depends=$(field Depends)
# One dependency name per line, versions and alternatives dropped.
dep_names() { tr ',|' '\n' <<<"$1" | sed 's/(.*//; s/[[:space:]]//g' | sed '/^$/d'; }
check "Depends has libc6 ($depends)" grep -qx libc6 <<<"$(dep_names "$depends")"
check "Depends has libstdc++6" grep -qx 'libstdc++6' <<<"$(dep_names "$depends")"
check "Suggests has alsa-utils" grep -qx alsa-utils <<<"$(dep_names "$(field Suggests)")"
check "Suggests has curl (the push example)" grep -qx curl <<<"$(dep_names "$(field Suggests)")"

# Every dependency must be met on this machine, the one that built the package.
deps_met() {
    local dep name op ver have
    while IFS= read -r dep; do
        dep=$(sed 's/^[[:space:]]*//; s/[[:space:]]*$//' <<<"$dep")
        [ -n "$dep" ] || continue
        name=${dep%% *}
        have=$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null) || { echo "   $name not installed"; return 1; }
        if [[ $dep =~ \(([<>=]+)[[:space:]]*([^\)]+)\) ]]; then
            op=${BASH_REMATCH[1]}
            ver=${BASH_REMATCH[2]}
            dpkg --compare-versions "$have" "$op" "$ver" || { echo "   $name $have is not $op $ver"; return 1; }
        fi
    done < <(tr ',' '\n' <<<"$depends")
}
check "Depends met by this machine's packages" deps_met

dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' >"$scratch/contents"
has_entry() { grep -qxF -- "$1" "$scratch/contents"; }
check "usr/bin/boardmon, 0755 root" has_entry "-rwxr-xr-x root/root ./usr/bin/boardmon"
check "usr/bin/boardsim, 0755 root" has_entry "-rwxr-xr-x root/root ./usr/bin/boardsim"
check "usr/bin/boardwatch, 0755 root" has_entry "-rwxr-xr-x root/root ./usr/bin/boardwatch"
for page in boardmon boardsim boardwatch; do
    check "$page.1.gz, 0644 root" has_entry "-rw-r--r-- root/root ./usr/share/man/man1/$page.1.gz"
done
check "no uncompressed manual page" test -z "$(grep -E '/man/.*\.[0-9]$' "$scratch/contents" || true)"
for f in lib/systemd/system/boardmon@.service lib/tmpfiles.d/boardmon.conf \
    share/boardmon/klaxon-short.wav share/doc/boardmon/copyright share/doc/boardmon/changelog.gz \
    share/doc/boardmon/examples/board.answers share/doc/boardmon/examples/boardwatch.conf \
    share/doc/boardmon/examples/notify-mail share/doc/boardmon/examples/notify-push \
    share/doc/boardmon/operator-guide.md share/doc/boardmon/protocol.md; do
    check "usr/$f, 0644 root" has_entry "-rw-r--r-- root/root ./usr/$f"
done
check "etc/boardmon/boardwatch.conf, 0644 root" has_entry "-rw-r--r-- root/root ./etc/boardmon/boardwatch.conf"
check "everything under /usr but /etc/boardmon, owned by root" \
    test -z "$(awk '$3 !~ /^\.\/(usr\/|etc\/$|etc\/boardmon\/)/ || $2 != "root/root"' "$scratch/contents")"
check "directories are 0755" test -z "$(awk '$1 ~ /^d/ && $1 != "drwxr-xr-x"' "$scratch/contents")"

# The maintainer scripts make the alarm link and reload systemd; they must at least parse.
dpkg-deb -e "$deb" "$scratch/control"
for script in postinst postrm; do
    check "$script is there, 0755" test "$(stat -c %a "$scratch/control/$script" 2>&1)" = 755
    check "$script parses (sh -n)" sh -n "$scratch/control/$script"
done
check "conffiles lists /etc/boardmon/boardwatch.conf, and nothing else" \
    test "$(cat "$scratch/control/conffiles" 2>&1)" = /etc/boardmon/boardwatch.conf
check "the packaged settings are the example's" \
    cmp -s <(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./etc/boardmon/boardwatch.conf) packaging/linux/boardwatch.conf

# lintian: no error and no warning; the informational tags that stay are printed and
# explained in docs/packaging.md.
lintian -I --pedantic "$deb" >"$scratch/lintian.out" 2>/dev/null || true
echo "   lintian -I --pedantic:"
sed 's/^/     /' "$scratch/lintian.out"
check "lintian reports no error or warning" test -z "$(grep -E '^[EW]: ' "$scratch/lintian.out" || true)"

# Installed into a scratch root, as dpkg would lay it out.
root=$scratch/root
dpkg -x "$deb" "$root"
bin=$root/usr/bin
man1=$root/usr/share/man/man1
doc=$root/usr/share/doc/boardmon
check "installed binaries are stripped" \
    test -z "$(file -b "$bin/boardmon" "$bin/boardsim" "$bin/boardwatch" | grep -v ', stripped$' || true)"
check "the packaged alarm is the project's WAV" cmp -s "$root/usr/share/boardmon/klaxon-short.wav" data/klaxon-short.wav
check "copyright is machine-readable, Expat" \
    test "$(head -n 1 "$doc/copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" -a \
    -n "$(grep -x 'License: Expat' "$doc/copyright" || true)"
check "changelog.gz is valid gzip" gzip -t "$doc/changelog.gz"
check "changelog's first entry is boardmon ($version)" \
    grep -q "^boardmon ($version) " <(zcat "$doc/changelog.gz" | head -n 1)
check "changelog is signed by the package's maintainer" \
    grep -qF -- " -- $(field Maintainer)  " <(zcat "$doc/changelog.gz")

# --- the systemd unit ---
unit=$root/usr/lib/systemd/system/boardmon@.service
unit_value() { sed -n "s/^$1=//p" "$unit"; }
exec_start=$(unit_value ExecStart)
check "the unit runs /usr/bin/boardwatch for its instance (ExecStart=$exec_start)" \
    test "$exec_start" = "/usr/bin/boardwatch %i"
# unit_is KEY VALUE: the unit sets KEY to exactly VALUE, once.
unit_is() { test "$(unit_value "$1")" = "$2"; }
check "Type=notify, NotifyAccess=main" unit_is Type notify -a "$(unit_value NotifyAccess)" = main
check "Restart=on-failure, with a delay" unit_is Restart on-failure -a -n "$(unit_value RestartSec)"
check "a configuration error (exit status 2) is not restarted" unit_is RestartPreventExitStatus 2
check "every journal line names its board (SyslogIdentifier=boardmon@%i)" unit_is SyslogIdentifier 'boardmon@%i'
check "LogsDirectory=boardmon, where the packaged settings put the trace" \
    test "$(unit_value LogsDirectory)" = boardmon -a \
    -n "$(grep -x 'file = /var/log/boardmon/%n.trace' "$root/etc/boardmon/boardwatch.conf" || true)"
check "on stop, SIGTERM to boardwatch alone (KillMode=mixed)" unit_is KillMode mixed
check "no answers file from systemd: boardwatch reads and checks it" test -z "$(unit_value StandardInput)"
check "after network-online.target" grep -qx 'After=network-online.target' "$unit"
# verify: the unit as installed, its ExecStart pointed at the unpacked binary (systemd-analyze
# checks that the command exists) and man(1) at the unpacked manual pages.
mkdir -p "$scratch/units"
sed "s|^ExecStart=/usr/bin/|ExecStart=$bin/|" "$unit" >"$scratch/units/boardmon@.service"
MANPATH=$root/usr/share/man systemd-analyze verify "$scratch/units/boardmon@.service" \
    >"$scratch/verify.out" 2>&1 || echo "   (exit status $?)" >>"$scratch/verify.out"
check "systemd-analyze verify: nothing to say" test ! -s "$scratch/verify.out"
cat "$scratch/verify.out"
security_status=0
systemd-analyze security --offline=true --threshold=15 "$unit" >"$scratch/security.out" 2>&1 ||
    security_status=$?
echo "   systemd-analyze security --offline=true: exposure lines"
grep -E '^✗' "$scratch/security.out" | sed 's/^/     /' || true
score_line=$(grep -E 'Overall exposure level' "$scratch/security.out" || true)
echo "     $score_line"
check "systemd-analyze security rates the unit 1.5 or lower" test "$security_status" -eq 0 -a -n "$score_line"

# --- the tmpfiles.d entry, on scratch roots: it makes the link, and never replaces a file ---
systemd-tmpfiles --create --root="$root" boardmon.conf >"$scratch/tmpfiles.out" 2>&1 || true
check "systemd-tmpfiles links /tmp/klaxon-short.wav to the packaged alarm" \
    test "$(readlink "$root/tmp/klaxon-short.wav")" = /usr/share/boardmon/klaxon-short.wav
own=$scratch/own-root
mkdir -p "$own/tmp" "$own/usr/lib/tmpfiles.d"
cp "$root/usr/lib/tmpfiles.d/boardmon.conf" "$own/usr/lib/tmpfiles.d/"
printf 'operator' >"$own/tmp/klaxon-short.wav"
systemd-tmpfiles --create --root="$own" boardmon.conf >>"$scratch/tmpfiles.out" 2>&1 || true
check "systemd-tmpfiles leaves an operator's own alarm file alone" \
    test ! -L "$own/tmp/klaxon-short.wav" -a "$(cat "$own/tmp/klaxon-short.wav")" = operator
[ -z "$(grep -v '^$' "$scratch/tmpfiles.out" || true)" ] || cat "$scratch/tmpfiles.out"

# The installed monitor against the installed simulator, run the way boardwatch runs it: an
# answers file made from the packaged example with the simulator's port on standard input,
# standard output and standard error to pipes. The switch reads off at once, so the run is
# start-up, one switch query, LED off and the shutdown.
start_sim "$bin/boardsim" "$scratch/sim" --once --cycles .
if [ -z "$port" ]; then
    fail "installed boardsim starts listening"
    cat "$scratch/sim.err"
else
    pass "installed boardsim listens on port $port"
    answers=$scratch/door.answers
    sed "1s/.*/127.0.0.1/; 2s/.*/$port/" "$doc/examples/board.answers" >"$answers"
    mon_status=0
    failed_before=$failed
    # pipefail: a failing boardmon fails the pipeline with its own status.
    timeout 30 "$bin/boardmon" <"$answers" 2>"$scratch/mon.err" | cat >"$scratch/mon.out" ||
        mon_status=$?
    check "installed boardmon exits with 0 (got $mon_status)" test "$mon_status" -eq 0
    cr=$'\r'
    check "trace starts with both prompts and the default address" \
        grep -qF "Enter Arduino IP Address: [127.0.0.1]: Enter the Arduino's TCP port[8888]:   HR_ResolvingBegin: 127.0.0.1:$port$cr" \
        <(head -n 1 "$scratch/mon.out")
    check "connected (lasterror=0)" grep -qxF "On exit from initcomm, lasterror=0$cr" "$scratch/mon.out"
    check "switch read off" grep -qxF "@isSwitchOn: returns 0$cr" "$scratch/mon.out"
    check "last trace line is \"  HR_SocketClose: \" with CR LF" \
        test "$(tail -n 1 "$scratch/mon.out")" = "  HR_SocketClose: $cr" -a \
        "$(tail -c 2 "$scratch/mon.out" | od -An -tx1 | tr -d ' ')" = 0d0a
    check "two HR_SocketClose lines (close, then free)" \
        test "$(grep -c "^  HR_SocketClose: $cr\$" "$scratch/mon.out")" -eq 2
    check "nothing on boardmon's standard error" test ! -s "$scratch/mon.err"
    sim_status=0
    for _ in $(seq 100); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.05; done
    if kill -0 "$sim_pid" 2>/dev/null; then
        fail "installed boardsim --once ends after the connection"
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    else
        wait "$sim_pid" || sim_status=$?
        check "installed boardsim exits with 0 (got $sim_status)" test "$sim_status" -eq 0
    fi
    sim_pid=
    check "the board saw the switch query and LED off, then the close" \
        test "$(grep -E '^(rx|eof)' "$scratch/sim.log" | tr '\n' ' ')" = 'rx "5041\r\n" rx "0044\r\n" eof '
    if [ "$failed" -gt "$failed_before" ]; then
        echo "--- boardmon output"; tr -d '\r' <"$scratch/mon.out" | tail -n 20
        echo "--- boardsim log"; cat "$scratch/sim.log"
    fi
fi

# shellcheck source=scripts/package-check-watch.sh
source scripts/package-check-watch.sh

# The manual pages as installed.
for page in boardmon boardsim boardwatch; do
    gz=$man1/$page.1.gz
    check "$page.1.gz is valid gzip" gzip -t "$gz"
    zcat "$gz" | groff -man -Tutf8 -ww -z 2>"$scratch/$page.groff" || true
    check "$page.1 formats without groff warnings" test ! -s "$scratch/$page.groff"
    MANWIDTH=80 MANPAGER=cat PAGER=cat man --warnings -l "$gz" >"$scratch/$page.txt" 2>"$scratch/$page.man" || true
    check "man -l $page.1.gz renders without warnings" test ! -s "$scratch/$page.man"
    check "$page(1) has NAME, SYNOPSIS, DESCRIPTION, EXIT STATUS, SEE ALSO" \
        test "$(grep -cxE 'NAME|SYNOPSIS|DESCRIPTION|EXIT STATUS|SEE ALSO' "$scratch/$page.txt")" -eq 5
    check "$page(1) footer carries version $version" \
        grep -qE "^boardmon ${version//./\\.}[[:space:]]" <(tail -n 1 "$scratch/$page.txt")
    [ ! -s "$scratch/$page.groff" ] || cat "$scratch/$page.groff"
    [ ! -s "$scratch/$page.man" ] || cat "$scratch/$page.man"
done
bm=$scratch/boardmon.txt
check "boardmon(1) shows the address prompt" grep -qF 'Enter Arduino IP Address: [127.0.0.1]:' "$bm"
check "boardmon(1) shows the port prompt" grep -qF "Enter the Arduino's TCP port[8888]:" "$bm"
statuses=$(zcat "$man1/boardmon.1.gz" |
    awk '/^\.SH/ { sec = $0 } sec ~ /EXIT STATUS/ && prev == ".TP" { print $2 } { prev = $0 }' |
    tr '\n' ' ')
check "boardmon(1) gives exit statuses 0, 2 and 217 (has: $statuses)" test "$statuses" = "0 2 217 "
# What the page says of 217, as the installed program does it.
status=0
"$bin/boardmon" </dev/null >/dev/full 2>"$scratch/full.err" || status=$?
check "installed boardmon with stdout full: status 217 (got $status)" test "$status" -eq 217
check "... and reports 'Runtime error 217: ' on stderr" grep -q '^Runtime error 217: ' "$scratch/full.err"
check "boardmon(1) names the alarm file" grep -qF /tmp/klaxon-short.wav "$bm"
check "boardmon(1) names the packaged alarm" grep -qF /usr/share/boardmon/klaxon-short.wav "$bm"
check "boardmon(1) tells of the service" grep -qF 'boardmon@' "$bm"
status=0
"$bin/boardmon" 192.168.1.50 8888 </dev/null >"$scratch/stray.out" 2>"$scratch/stray.err" || status=$?
check "installed boardmon with a stray argument: status 2, usage on stderr only (got $status)" \
    test "$status" -eq 2 -a ! -s "$scratch/stray.out" -a -n "$(grep '^Usage: boardmon' "$scratch/stray.err" || true)"
bw=$scratch/boardwatch.txt
statuses=$(zcat "$man1/boardwatch.1.gz" |
    awk '/^\.SH/ { sec = $0 } sec ~ /EXIT STATUS/ && prev == ".TP" { print $2 } { prev = $0 }' |
    tr '\n' ' ')
check "boardwatch(1) gives exit statuses 0 to 5 (has: $statuses)" test "$statuses" = "0 1 2 3 4 5 "
# Every key of the packaged settings, set or commented out, has its entry in boardwatch(1).
keys=$(awk '/^\[[a-z]+\]$/ { section = $0 } match($0, /^;?[a-z_]+ =/) {
    key = substr($0, 1, RLENGTH - 2); sub(/^;/, "", key); print section " " key }' \
    "$root/etc/boardmon/boardwatch.conf" | sort -u)
check "the packaged settings show keys ($(wc -l <<<"$keys"))" test -n "$keys"
while IFS= read -r key; do
    check "boardwatch(1) documents $key" grep -qF -- "$key" "$bw"
done <<<"$keys"
check "boardwatch(1) gives the events' priorities" \
    test "$(grep -cE '^ +(unreachable|lost|crashed|mute) \(warning\)$' "$bw")" -eq 4
check "boardwatch(1) names the notify command's environment" \
    test "$(grep -cE '^ {7}(BOARD|EVENT|MESSAGE|TIME|REMINDER)( |$)' "$bw")" -eq 5
# Each page has an entry (a .TP tag) for every option that the installed program's --help
# lists, and for no other.
for page in boardmon boardsim boardwatch; do
    options=$("$bin/$page" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u)
    check "$page --help lists options" test -n "$options"
    documented=$(zcat "$man1/$page.1.gz" | awk 'prev == ".TP" { print } { prev = $0 }' |
        sed 's/\\-/-/g' | grep -oE -- '--[a-z][a-z-]*' | sort -u || true)
    for opt in $options; do
        check "$page(1) documents $opt" grep -qxF -- "$opt" <<<"$documented"
    done
    for opt in $documented; do
        check "$page(1) entry $opt is an option of $page" grep -qxF -- "$opt" <<<"$options"
    done
done

# --- the board builders' package, boardmon-board, from the same cpack run ---
check_board_package() {
    echo "== Debian package boardmon-board (build-pkg/)"
    local bdebs bdeb broot bsrc=packaging/linux/board cr=$'\r'
    shopt -s nullglob
    bdebs=(build-pkg/boardmon-board_*.deb)
    shopt -u nullglob
    if [ "${#bdebs[@]}" -ne 1 ]; then
        fail "exactly one build-pkg/boardmon-board_*.deb (found ${#bdebs[@]}; the firmware and boardemu must be built)"
        return
    fi
    bdeb=${bdebs[0]}
    echo "   $bdeb"
    bfield() { dpkg-deb -f "$bdeb" "$1"; }
    check "file name is boardmon-board_${version}_${arch}.deb" \
        test "$(basename "$bdeb")" = "boardmon-board_${version}_${arch}.deb"
    check "Package: boardmon-board, Version $version, Architecture $arch" \
        test "$(bfield Package) $(bfield Version) $(bfield Architecture)" = "boardmon-board $version $arch"
    check "the same Maintainer as boardmon" test "$(bfield Maintainer)" = "$(field Maintainer)"
    check "a summary of its own" \
        test -n "$(bfield Description | head -n 1 | grep -F firmware || true)" -a \
        "$(bfield Description | head -n 1)" != "$(field Description | head -n 1)"
    depends=$(bfield Depends)
    for dep in ser2net libsimavr2 libelf1; do
        check "Depends has $dep ($depends)" grep -qx "$dep" <<<"$(dep_names "$depends")"
    done
    check "Depends met by this machine's packages" deps_met

    # Exactly these files, with these modes, all root's.
    dpkg-deb -c "$bdeb" | awk '$1 !~ /^d/ {print $1, $2, $6}' | sort >"$scratch/board.contents"
    {
        echo "-rwxr-xr-x root/root ./usr/bin/boardemu"
        for f in lib/boardmon/firmware/board.hex lib/boardmon/firmware/board.elf \
            lib/boardmon/firmware/board-eth.hex lib/boardmon/firmware/board-eth.elf \
            lib/systemd/system/boardmon-bridge@.service lib/udev/rules.d/60-boardmon-bridge.rules \
            share/man/man1/boardemu.1.gz share/lintian/overrides/boardmon-board \
            share/doc/boardmon-board/copyright share/doc/boardmon-board/changelog.gz \
            share/doc/boardmon-board/examples/bridge.conf; do
            echo "-rw-r--r-- root/root ./usr/$f"
        done
    } | sort >"$scratch/board.wanted"
    check "holds exactly the firmware, boardemu, the bridge and their papers" \
        cmp -s "$scratch/board.wanted" "$scratch/board.contents"
    diff "$scratch/board.wanted" "$scratch/board.contents" | sed 's/^/     /' || true
    check "directories are 0755" \
        test -z "$(dpkg-deb -c "$bdeb" | awk '$1 ~ /^d/ && $1 != "drwxr-xr-x"')"

    dpkg-deb -e "$bdeb" "$scratch/board-control"
    for script in postinst postrm; do
        check "$script is there, 0755" test "$(stat -c %a "$scratch/board-control/$script" 2>&1)" = 755
        check "$script parses (sh -n)" sh -n "$scratch/board-control/$script"
    done

    lintian -I --pedantic "$bdeb" >"$scratch/board-lintian.out" 2>/dev/null || true
    echo "   lintian -I --pedantic:"
    sed 's/^/     /' "$scratch/board-lintian.out"
    check "lintian reports no error or warning" \
        test -z "$(grep -E '^[EW]: ' "$scratch/board-lintian.out" || true)"

    broot=$scratch/board-root
    dpkg -x "$bdeb" "$broot"
    local fw=$broot/usr/lib/boardmon/firmware
    for image in board.hex board.elf board-eth.hex board-eth.elf; do
        check "$image is the build's" cmp -s "$fw/$image" "build-pkg/firmware/$image"
    done
    check "boardemu is stripped" grep -q ', stripped$' <(file -b "$broot/usr/bin/boardemu")
    check "copyright is boardmon's" cmp -s "$broot/usr/share/doc/boardmon-board/copyright" "$doc/copyright"
    check "changelog's first entry is for $version, signed by the maintainer" \
        test -n "$(zcat "$broot/usr/share/doc/boardmon-board/changelog.gz" | head -n 1 | grep -F "($version)" || true)" -a \
        -n "$(zcat "$broot/usr/share/doc/boardmon-board/changelog.gz" | grep -F -- " -- $(field Maintainer)  " || true)"

    # The bridge: the unit, rule and settings that the bridge's tests run are the packaged ones.
    local bunit=$broot/usr/lib/systemd/system/boardmon-bridge@.service
    check "the packaged unit is $bsrc/boardmon-bridge@.service" cmp -s "$bunit" "$bsrc/boardmon-bridge@.service"
    check "the packaged udev rule is $bsrc/60-boardmon-bridge.rules" \
        cmp -s "$broot/usr/lib/udev/rules.d/60-boardmon-bridge.rules" "$bsrc/60-boardmon-bridge.rules"
    check "the example settings are $bsrc/bridge.conf" \
        cmp -s "$broot/usr/share/doc/boardmon-board/examples/bridge.conf" "$bsrc/bridge.conf"
    check "the bridge listens on 127.0.0.1:8888 unless told otherwise" \
        grep -qx 'Environment=LISTEN_ADDRESS=127.0.0.1 LISTEN_PORT=8888' "$bunit"
    check "the bridge runs ser2net at 38400 baud, 8N1" \
        grep -q '^ExecStart=/usr/sbin/ser2net .*serialdev,/dev/%I,38400n81,' "$bunit"
    check "the port's HUPCL is cleared before ser2net starts" \
        grep -qE '^ExecStartPre=/bin/stty -F /dev/%I 38400 .*-hupcl' "$bunit"
    MANPATH=$broot/usr/share/man:/usr/share/man systemd-analyze verify "$bunit" \
        >"$scratch/board-verify.out" 2>&1 || echo "   (exit status $?)" >>"$scratch/board-verify.out"
    check "systemd-analyze verify boardmon-bridge@.service: nothing to say" test ! -s "$scratch/board-verify.out"
    cat "$scratch/board-verify.out"
    local bsec_status=0
    systemd-analyze security --offline=true --threshold=30 "$bunit" >"$scratch/board-security.out" 2>&1 ||
        bsec_status=$?
    echo "   systemd-analyze security --offline=true: exposure lines"
    grep -E '^✗' "$scratch/board-security.out" | sed 's/^/     /' || true
    local bscore
    bscore=$(grep -E 'Overall exposure level' "$scratch/board-security.out" || true)
    echo "     $bscore"
    check "systemd-analyze security rates boardmon-bridge@ 3.0 or lower" test "$bsec_status" -eq 0 -a -n "$bscore"

    # The manual page as installed, and an entry for each option of the installed program.
    local gz=$broot/usr/share/man/man1/boardemu.1.gz
    check "boardemu.1.gz is valid gzip" gzip -t "$gz"
    zcat "$gz" | groff -man -Tutf8 -ww -z 2>"$scratch/boardemu.groff" || true
    check "boardemu.1 formats without groff warnings" test ! -s "$scratch/boardemu.groff"
    MANWIDTH=80 MANPAGER=cat PAGER=cat man --warnings -l "$gz" >"$scratch/boardemu.txt" 2>"$scratch/boardemu.man" || true
    check "man -l boardemu.1.gz renders without warnings" test ! -s "$scratch/boardemu.man"
    local opts documented
    opts=$("$broot/usr/bin/boardemu" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u)
    documented=$(zcat "$gz" | awk 'prev == ".TP" { print } { prev = $0 }' |
        sed 's/\\-/-/g' | grep -oE -- '--[a-z][a-z-]*' | sort -u || true)
    check "boardemu --help lists options" test -n "$opts"
    for opt in $opts; do
        check "boardemu(1) documents $opt" grep -qxF -- "$opt" <<<"$documented"
    done
    for opt in $documented; do
        check "boardemu(1) entry $opt is an option of boardemu" grep -qxF -- "$opt" <<<"$opts"
    done

    # The packaged emulator running the packaged UART image, and the packaged monitor against it:
    # the switch is off, so the run is start-up, one switch query, LED off and the shutdown.
    start_sim "$broot/usr/bin/boardemu" "$scratch/emu" "$fw/board.elf"
    if [ -z "$port" ]; then
        fail "packaged boardemu runs board.elf and listens"
        cat "$scratch/emu.err"
        return
    fi
    pass "packaged boardemu runs board.elf, listening on port $port"
    local emu_status=0
    printf '\n%s\n' "$port" | timeout 30 "$bin/boardmon" >"$scratch/emu-mon.out" 2>&1 || emu_status=$?
    check "boardmon against it exits with 0 (got $emu_status)" test "$emu_status" -eq 0
    check "... connects and reads the switch off" \
        test -n "$(grep -xF "On exit from initcomm, lasterror=0$cr" "$scratch/emu-mon.out" || true)" -a \
        -n "$(grep -xF "@isSwitchOn: returns 0$cr" "$scratch/emu-mon.out" || true)"
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=
}
check_board_package

# --- the Windows zip ---
if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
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
    start_sim "$bin/boardsim" "$scratch/wsim" --cycles .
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
else
    echo "== Windows zip: skipped (no x86_64-w64-mingw32-g++-posix)"
fi

finish
