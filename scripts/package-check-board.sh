# shellcheck shell=bash
# Sourced by package-check-linux.sh after boardmon's own checks: the board builders' package,
# boardmon-board, from the same cpack run. Uses check, pass, fail, start_sim, deps_met, field,
# dep_names and version, arch, bin, doc, scratch from package-check-linux.sh.
# shellcheck disable=SC2154,SC2317  # the variables above are package-check-linux.sh's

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
