#!/usr/bin/env bash
# Builds the Debian packages and checks them as a user would meet them: boardmon from a Release
# build in build-pkg/ (with Debian's hardening flags): its control fields, its file list, lintian,
# the systemd unit (systemd-analyze verify and security), the tmpfiles.d entry (systemd-tmpfiles
# on a scratch root), the installed monitor against the installed simulator, the installed
# boardwatch run as the unit runs it with the packaged settings, the two example notify commands,
# and the manual pages as man(1) renders them; then boardmon-board from the same cpack run.
# Prints one line per check and a closing "N passed, N failed" line; exits non-zero on any
# failure. CTest runs it as package.linux (label package).
# shellcheck disable=SC2317  # functions run through check() and the EXIT trap
name=package-check-linux
# shellcheck source=scripts/lib/check.sh
source "$(dirname "$0")/lib/check.sh"

require_tools cmake cpack dpkg-deb dpkg-shlibdeps dpkg-buildflags dpkg gzip groff man file \
    lintian systemd-analyze systemd-tmpfiles curl python3

# --- the Debian package ---
echo "== Debian package (build-pkg/)"
build_pkg_tree all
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
# shellcheck source=scripts/package-check-board.sh
source scripts/package-check-board.sh
check_board_package

finish
