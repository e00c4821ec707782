# shellcheck shell=bash
# Sourced by package-check-linux.sh once the .deb is unpacked into $root: the installed boardwatch
# run the way boardmon@.service runs it, with the packaged settings, against the installed
# boardsim; and the two example notify commands, through boardwatch --test-notify, against
# stand-ins for a push service and for sendmail. Uses check, pass, fail, start_sim and root, bin, doc, scratch,
# cr, exec_start from package-check-linux.sh.
# shellcheck disable=SC2154  # the variables above are package-check-linux.sh's

watch=$scratch/watch
conf=$watch/etc
mkdir -p "$conf" "$watch/log" "$watch/bin"
# The packaged settings as they are, and the one thing a scratch root changes, in the board's own
# file: the boardmon to run and the trace's directory (the unit's LogsDirectory) are unpacked
# here, not installed.
cp "$root/etc/boardmon/boardwatch.conf" "$conf/"
write_board_conf() { # EXTRA-LINES: door.conf with the scratch paths, then EXTRA-LINES
    printf '[monitor]\nprogram = %s\npause = 0.2\n[trace]\nfile = %s/log/%%n.trace\n%s' \
        "$bin/boardmon" "$watch" "$1" >"$conf/door.conf"
}
write_board_conf ''
boardwatch_cmd=("$bin/boardwatch" --config-dir "$conf")
check "the unit's command is boardwatch with the instance's name" test "${exec_start% %i}" = /usr/bin/boardwatch

# pids_of PROGRAM: the processes running that very file (the unpacked one, not an installed one).
pids_of() {
    local p
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/exe" 2>/dev/null)" = "$1" ] && echo "${p#/proc/}"
    done
    return 0
}
# wait_for FILE PATTERN: up to 20 s for an extended regular expression to match a line of FILE.
wait_for() {
    for _ in $(seq 200); do
        grep -qaE -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# A configuration error is exit status 2 with the file named, nothing started: the status the unit
# does not restart (RestartPreventExitStatus=2).
status=0
"${boardwatch_cmd[@]}" garage >"$scratch/w-missing.out" 2>"$scratch/w-missing.err" || status=$?
check "boardwatch without garage.answers: exit status 2 (got $status)" test "$status" -eq 2
check "... naming the file" grep -qF "$conf/garage.answers" "$scratch/w-missing.err"

# --- as the service: systemd's notification socket, the journal's stream, then SIGTERM while
# boardmon runs ---
failed_before=$failed
start_sim "$bin/boardsim" "$scratch/wsim" --cycles "oMo$(printf 'o%.0s' $(seq 60))."
if [ -z "$port" ]; then
    fail "installed boardsim starts listening for boardwatch"
else
    printf '127.0.0.1\n%s\n' "$port" >"$conf/door.answers"
    notify_sock=$scratch/notify.sock
    # systemd's side of sd_notify: every datagram, one per line.
    python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
out = open(sys.argv[2], "ab", buffering=0)
while True:
    out.write(s.recv(4096).replace(b"\n", b" ") + b"\n")
' "$notify_sock" "$scratch/notify.log" &
    notify_pid=$!
    for _ in $(seq 100); do [ -S "$notify_sock" ] && break; sleep 0.05; done
    : >"$scratch/w-events.out"
    # The journal's stream: standard output is the file that JOURNAL_STREAM names.
    journal_stream=$(stat -c '%d:%i' "$scratch/w-events.out")
    NOTIFY_SOCKET=$notify_sock JOURNAL_STREAM=$journal_stream "${boardwatch_cmd[@]}" door \
        </dev/null >>"$scratch/w-events.out" 2>"$scratch/w-events.err" &
    watch_pid=$!
    check "boardwatch tells systemd READY=1" wait_for "$scratch/notify.log" '(^| )READY=1( |$)'
    check "... tells the events as they come" wait_for "$scratch/w-events.out" '^<6>door: clear: '
    check "... and the board's state as STATUS=" wait_for "$scratch/notify.log" '(^| )STATUS=.*armed'
    boardmons=$(pids_of "$bin/boardmon")
    check "... with boardmon running (${boardmons:-none})" test -n "$boardmons"
    kill -TERM "$watch_pid" 2>/dev/null || true
    watch_status=0
    wait "$watch_pid" || watch_status=$?
    check "SIGTERM: boardwatch exits with 0 (got $watch_status)" test "$watch_status" -eq 0
    check "... says STOPPING=1" grep -qE '(^| )STOPPING=1( |$)' "$scratch/notify.log"
    left=$(pids_of "$bin/boardmon")
    check "... and leaves no boardmon behind (${left:-none})" test -z "$left"
    kill "$notify_pid" 2>/dev/null || true
    wait "$notify_pid" 2>/dev/null || true
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=
    events=$(grep -oaE '^<[0-7]>door: [a-z]+:' "$scratch/w-events.out" | head -n 4 | tr '\n' ' ')
    check "events in order, at their priorities ($events)" \
        test "$events" = '<6>door: connected: <5>door: armed: <5>door: motion: <6>door: clear: '
    check "... all of boardwatch's standard output is event lines (no trace)" \
        test -z "$(grep -avE '^<[0-7]>door: [a-z]+: ' "$scratch/w-events.out" || true)"
    check "... nothing on standard error" test ! -s "$scratch/w-events.err"
    if [ "$failed" -gt "$failed_before" ]; then
        echo "--- boardwatch's standard output"; cat -v "$scratch/w-events.out" | tail -n 20
        echo "--- its standard error"; cat -v "$scratch/w-events.err" | tail -n 20
        echo "--- what it told systemd"; cat -v "$scratch/notify.log"
    fi
fi

# --- once: a run that ends disarmed, its exit status and its trace file ---
failed_before=$failed
start_sim "$bin/boardsim" "$scratch/wsim1" --once --cycles 'o.'
if [ -z "$port" ]; then
    fail "installed boardsim starts listening for boardwatch --once"
else
    printf '127.0.0.1\n%s\n' "$port" >"$conf/door.answers"
    rm -f "$watch/log/door.trace"
    status=0
    "${boardwatch_cmd[@]}" --once door </dev/null >"$scratch/w1.out" 2>"$scratch/w1.err" || status=$?
    check "boardwatch --once, the run ending disarmed: exit status 0 (got $status)" test "$status" -eq 0
    events=$(grep -oaE '^door: [a-z]+:' "$scratch/w1.out" | tr '\n' ' ')
    check "... events connected, armed, disarmed, without priorities off the journal ($events)" \
        test "$events" = 'door: connected: door: armed: door: disarmed: '
    trace=$watch/log/door.trace
    check "the trace file starts with boardmon's prompts" \
        grep -qF "Enter Arduino IP Address: [127.0.0.1]: Enter the Arduino's TCP port[8888]: " \
        <(head -n 1 "$trace" 2>/dev/null)
    check "... keeps CR LF, and ends with the shutdown" \
        test "$(tail -n 2 "$trace" 2>/dev/null | tr -d '\r' | tr '\n' '|')" = '  HR_SocketClose: |  HR_SocketClose: |' -a \
        "$(tail -c 2 "$trace" | od -An -tx1 | tr -d ' ')" = 0d0a
    check "... holds the switch on, then off" \
        test "$(grep -ac -e "^@isSwitchOn: returns 1$cr\$" -e "^@isSwitchOn: returns 0$cr\$" "$trace")" -eq 2
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=
    if [ "$failed" -gt "$failed_before" ]; then
        echo "--- boardwatch --once"; cat -v "$scratch/w1.out" "$scratch/w1.err" | tail -n 20
    fi
fi

# --- the example notify commands, copied out of the documentation as the guide says ---
failed_before=$failed
for example in notify-mail notify-push; do
    install -m 755 "$doc/examples/$example" "$watch/bin/boardmon-$example"
    check "$example is POSIX sh that parses (sh -n)" sh -n "$watch/bin/boardmon-$example"
done

# A push service: answers every POST with the status given, and keeps each request.
http_pid=
start_http() { # STATUS LOG
    : >"$scratch/http.port"
    python3 -c '
import http.server, sys
status, log = int(sys.argv[1]), sys.argv[2]
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with open(log, "ab") as f:
            f.write(b"POST " + self.path.encode() + b"\n" + bytes(self.headers) + body + b"\n")
        self.send_response(status)
        self.send_header("Content-Length", "0")
        self.end_headers()
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
' "$1" "$2" >"$scratch/http.port" &
    http_pid=$!
    wait_for "$scratch/http.port" '^[0-9]+$'
    http_port=$(cat "$scratch/http.port")
}
stop_http() {
    kill "$http_pid" 2>/dev/null || true
    wait "$http_pid" 2>/dev/null || true
    http_pid=
}

# push_test HTTP-STATUS NAME: boardwatch --test-notify through notify-push, the service answering
# with HTTP-STATUS; the requests in $scratch/NAME.log, the output in NAME.out, the exit status in
# $status.
push_test() {
    start_http "$1" "$scratch/$2.log"
    write_board_conf "[notify]
command = $watch/bin/boardmon-notify-push http://127.0.0.1:$http_port/door-topic
"
    status=0
    "${boardwatch_cmd[@]}" --test-notify door >"$scratch/$2.out" 2>&1 || status=$?
    stop_http
}
push_test 200 push
check "--test-notify through notify-push: exit status 0 (got $status)" test "$status" -eq 0
check "... one POST to the topic" test "$(grep -c '^POST /door-topic$' "$scratch/push.log")" -eq 1
check "... titled with the board and the event" grep -qxF "Title: boardmon: door: test" "$scratch/push.log"
check "... at normal priority" grep -qxF "Priority: 3" "$scratch/push.log"
push_test 500 push500
check "--test-notify, the service answering 500: exit status 1 (got $status)" test "$status" -eq 1

# sendmail's stand-in keeps its arguments and the mail. boardwatch passes its environment on.
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >"%s/mail.args"\ncat >"%s/mail.txt"\n' "$watch" "$watch" \
    >"$watch/bin/sendmail"
chmod 755 "$watch/bin/sendmail"
write_board_conf "[notify]
command = $watch/bin/boardmon-notify-mail alarm@example.org
"
status=0
SENDMAIL=$watch/bin/sendmail "${boardwatch_cmd[@]}" --test-notify door >"$scratch/tnm.out" 2>&1 || status=$?
check "--test-notify through notify-mail: exit status 0 (got $status)" test "$status" -eq 0
check "... sendmail -i to the recipient" test "$(tr '\n' ' ' <"$watch/mail.args" 2>&1)" = "-i alarm@example.org "
check "... the mail's subject names the board and the event" \
    grep -qxF "Subject: boardmon: door: test" "$watch/mail.txt"
if [ "$failed" -gt "$failed_before" ]; then
    for f in push.out push500.out tnm.out; do echo "--- $f"; cat -v "$scratch/$f"; done
fi

# The examples alone, with what a board could put in a message: text for curl's "@file" syntax,
# line breaks that would start headers of their own, and shell syntax.
hostile=$'@/etc/passwd $(id) `id` \\c\r\nX-Injected: 1\nSubject: injected'
start_http 200 "$scratch/push-hostile.log"
printf 'tk_0123456789\n' >"$watch/push-token"
status=0
BOARD=door EVENT=lost MESSAGE=$hostile TIME=2026-12-13T05:02:16.123+00:00 REMINDER=1 \
    PUSH_TOKEN_FILE=$watch/push-token "$watch/bin/boardmon-notify-push" \
    "http://127.0.0.1:$http_port/door-topic" lost >"$scratch/push-hostile.out" 2>&1 || status=$?
stop_http
check "notify-push with a hostile message: exit status 0 (got $status)" test "$status" -eq 0
# shellcheck disable=SC2016  # the text as sent, not expanded
check "... sends the message as text, on one line, no file read" \
    test "$(tail -n 1 "$scratch/push-hostile.log")" = '@/etc/passwd $(id) `id` \c  X-Injected: 1 Subject: injected'
check "... no header of the message's making" test -z "$(grep -E '^(X-Injected|Subject):' "$scratch/push-hostile.log" || true)"
check "... a lasting fault's reminder at high priority" \
    test "$(grep -E '^(Title|Priority):' "$scratch/push-hostile.log" | tr '\n' '|')" = 'Title: boardmon: door: lost (reminder)|Priority: 4|'
check "... the token from its file" grep -qxF 'Authorization: Bearer tk_0123456789' "$scratch/push-hostile.log"
status=0
BOARD=door EVENT=lost MESSAGE=m "$watch/bin/boardmon-notify-push" "http://127.0.0.1:$http_port/x" lost \
    >"$scratch/push-down.out" 2>&1 || status=$?
check "notify-push, the service gone: a failure status (got $status)" test "$status" -ne 0

rm -f "$watch/mail.txt" "$watch/mail.args"
status=0
BOARD=door EVENT=motion MESSAGE=$hostile SENDMAIL=$watch/bin/sendmail \
    "$watch/bin/boardmon-notify-mail" a@example.org b@example.org motion >/dev/null 2>&1 || status=$?
check "notify-mail with a hostile message: exit status 0 (got $status)" test "$status" -eq 0
check "... to both recipients" test "$(tr '\n' ' ' <"$watch/mail.args")" = "-i a@example.org b@example.org "
check "... one Subject, no header of the message's making" \
    test "$(grep -cE '^(Subject|X-Injected):' "$watch/mail.txt")" -eq 1
status=0
rm -f "$watch/mail.txt"
BOARD=door EVENT=motion MESSAGE=m SENDMAIL=$watch/bin/sendmail \
    "$watch/bin/boardmon-notify-mail" -oQ/tmp motion >/dev/null 2>&1 || status=$?
check "notify-mail refuses a recipient that sendmail would take for an option (status $status)" \
    test "$status" -eq 2 -a ! -e "$watch/mail.txt"
status=0
BOARD=door EVENT=motion MESSAGE=m SENDMAIL=/bin/false \
    "$watch/bin/boardmon-notify-mail" a@example.org motion >/dev/null 2>&1 || status=$?
check "notify-mail, sendmail failing: a failure status (got $status)" test "$status" -ne 0
