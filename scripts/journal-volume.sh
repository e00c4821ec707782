#!/usr/bin/env bash
# Measures what one armed board costs the systemd journal per day: before boardwatch, when the
# unit's standard output was boardmon's trace; after, boardwatch's event lines, and with
# [trace] journal = yes its trace lines at debug priority, stored or dropped by the log level.
#
# build/boardmon and build/boardwatch run against build/boardsim for 10 and 20 armed cycles (the
# difference is what one cycle costs, start-up aside). What they wrote is then fed, repeated, to
# a systemd-journald of its own (journal namespace boardmon-volume) through the stream protocol
# that a unit's standard output uses, and the bytes its journal files hold are read from their
# headers. No systemd needs to run. Needs root (journald), python3, and build/ built.
# Takes about five minutes and 4 GB of disk for the while. Usage: scripts/journal-volume.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=$PWD/build
for f in boardmon boardsim boardwatch; do
    [ -x "$build/$f" ] || { echo "journal-volume: $build/$f is missing: build it first" >&2; exit 2; }
done
[ "$(id -u)" -eq 0 ] || { echo "journal-volume: journald needs root" >&2; exit 2; }

ns=boardmon-volume
work=$(mktemp -d -t journal-volume.XXXXXX)
conf=/etc/systemd/journald@$ns.conf
jdir=/var/log/journal/$(cat /etc/machine-id).$ns
sock=/run/systemd/journal.$ns/stdout
sim_pid=
jd_pid=
cleanup() {
    for pid in $sim_pid $jd_pid; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work" "$conf" "$jdir" "/run/systemd/journal.$ns"
}
trap cleanup EXIT

# capture PROGRAM CYCLES OUT: one run of boardmon (or boardwatch --once, journal = yes) against a
# board armed for CYCLES cycles, then disarmed; its standard output in OUT, its duration in ms
# on standard output.
capture() {
    local program=$1 cycles=$2 out=$3 port start
    : >"$work/sim.out"
    "$build/boardsim" --listen 127.0.0.1:0 --once --cycles "$(printf 'o%.0s' $(seq "$cycles"))." \
        --log /dev/null >"$work/sim.out" 2>&1 &
    sim_pid=$!
    port=
    for _ in $(seq 100); do
        port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/sim.out")
        [ -n "$port" ] && break
        sleep 0.05
    done
    start=$(date +%s%3N)
    if [ "$program" = boardmon ]; then
        printf '127.0.0.1\n%s\n' "$port" | "$build/boardmon" >"$out"
    else
        printf '127.0.0.1\n%s\n' "$port" >"$work/door.answers"
        printf '[monitor]\nprogram = %s\n[trace]\njournal = yes\n' "$build/boardmon" >"$work/boardwatch.conf"
        # Standard output is the journal's stream when JOURNAL_STREAM names its file.
        : >"$out"
        local stream
        stream=$(stat -c '%d:%i' "$out")
        JOURNAL_STREAM=$stream "$build/boardwatch" --config-dir "$work" --once door >>"$out"
    fi
    echo $(($(date +%s%3N) - start))
    wait "$sim_pid"
    sim_pid=
}

# Bytes in use in the journal files (up to the end of their last object) and their entries,
# from the file headers: tail_object_offset at 136, n_entries at 152; an object's size at 8.
journal_usage() {
    python3 - "$jdir"/*.journal <<'EOF'
import struct, sys
used = entries = 0
for path in sys.argv[1:]:
    with open(path, "rb") as f:
        header = f.read(160)
        tail = struct.unpack_from("<Q", header, 136)[0]
        entries += struct.unpack_from("<Q", header, 152)[0]
        f.seek(tail)
        used += tail + ((struct.unpack_from("<Q", f.read(16), 8)[0] + 7) & ~7)
print(used, entries)
EOF
}

# journal LEVEL PREFIX FILE REPEAT: FILE fed REPEAT times to a fresh journal that stores up to
# LEVEL; PREFIX 1 reads "<N>" priorities off the lines. Prints "bytes entries".
journal() {
    rm -rf "$jdir"
    printf '[Journal]\nStorage=persistent\nRateLimitIntervalSec=0\nMaxLevelStore=%s\n' "$1" >"$conf"
    /lib/systemd/systemd-journald "$ns" >/dev/null 2>&1 &
    jd_pid=$!
    for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.05; done
    sleep 0.3
    local before after
    before=$(journal_usage)
    python3 - "$sock" "$2" "$3" "$4" <<'EOF'
# A unit's standard output as journald sees it: the stream header, then the bytes.
import socket, sys
sock, prefix, path, repeat = sys.argv[1:5]
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sock)
s.sendall(f"boardmon@door\n\n6\n{prefix}\n0\n0\n0\n".encode())
data = open(path, "rb").read()
for _ in range(int(repeat)):
    s.sendall(data)
s.shutdown(socket.SHUT_WR)
s.recv(1)
EOF
    sleep 1
    after=$(journal_usage)
    kill "$jd_pid"
    wait "$jd_pid" 2>/dev/null || true
    jd_pid=
    echo "$((${after% *} - ${before% *})) $((${after#* } - ${before#* }))"
}

echo "capturing (10 and 20 armed cycles, twice) ..."
ms10=$(capture boardmon 10 "$work/mon10")
ms20=$(capture boardmon 20 "$work/mon20")
capture boardwatch 10 "$work/bw10" >/dev/null
capture boardwatch 20 "$work/bw20" >/dev/null
per_cycle() { echo $((($(wc -"$1" <"$3") - $(wc -"$1" <"$2")) * 100 / 10)); } # x100
lines_x100=$(per_cycle l "$work/mon10" "$work/mon20")
bytes_x100=$(per_cycle c "$work/mon10" "$work/mon20")
cycle_ms=$(((ms20 - ms10) / 10))
cycles_day=$((86400000 / cycle_ms))

# A day of events: armed and disarmed twice, 20 motions each with its clear, 15 alarms, one
# connected; the lines as boardwatch writes them.
{
    echo "<6>door: connected: connected to 192.168.1.50:8888"
    for _ in 1 2; do echo "<5>door: armed: the switch is on: the board is armed"; done
    for _ in $(seq 20); do echo "<5>door: motion: the board reports motion"; done
    for _ in $(seq 15); do echo "<5>door: alarm: the alarm sound was started"; done
    for _ in $(seq 20); do echo "<6>door: clear: the board reports no more motion"; done
    for _ in 1 2; do echo "<5>door: disarmed: the switch is off: the board is disarmed"; done
} >"$work/events.day"

echo "feeding a journal ..."
# A whole day's worth of runs, since what a line costs the journal depends on how full its files
# are (entry arrays grow by doubling; files are rotated at their maximum size).
day_runs=$((cycles_day / 20))
read -r trace_bytes trace_entries < <(journal debug 0 "$work/mon20" "$day_runs")
read -r event_bytes event_entries < <(journal debug 1 "$work/events.day" 1)
read -r dbg_bytes dbg_entries < <(journal debug 1 "$work/bw20" "$day_runs")
read -r info_bytes info_entries < <(journal info 1 "$work/bw20" 100)

# Per cycle, without the runs' start-ups and shutdowns: a board armed all day is one run.
day_lines=$((lines_x100 * cycles_day / 100))
dbg_day_lines=$(($(per_cycle l "$work/bw10" "$work/bw20") * cycles_day / 100))
per_line=$((trace_bytes / trace_entries))
mb() { echo "$(($1 / 1000000)) MB"; }
echo
printf 'one armed cycle: %d.%02d trace lines, %d bytes, %d ms: %d cycles a day\n' \
    $((lines_x100 / 100)) $((lines_x100 % 100)) $((bytes_x100 / 100)) "$cycle_ms" "$cycles_day"
echo "a day: $day_runs runs of 20 cycles, each run with its start-up and shutdown"
echo "journal, per stored line: $per_line bytes (the trace), $((event_bytes / event_entries)) bytes (an event)"
echo
echo "per board per day                                 lines        journal"
printf '%-48s %9d   %s\n' "before: boardmon's trace as the unit's output" "$day_lines" "$(mb $((day_lines * per_line)))"
printf '%-48s %9d   %s\n' "after: a busy day's events" "$event_entries" "$event_bytes bytes"
printf '%-48s %9d   %s\n' "after, [trace] journal = yes, debug stored" "$dbg_day_lines" \
    "$(mb $((dbg_day_lines * (dbg_bytes / dbg_entries))))"
echo "after, [trace] journal = yes, LogLevelMax=info: of $(($(wc -l <"$work/bw20") * 100)) lines fed, $info_entries stored"
echo "  (the event lines alone, $((info_bytes / info_entries)) bytes each): the trace is dropped"
