#!/usr/bin/env bash
# A whole monitor session against a board: builds what is needed, starts the board on a free
# loopback port (or the one --port names), answers the address prompt with the default and the
# port prompt with the board's port, and lets the board's switch end the run. The alarm sounds
# once (the first motion only arms it).
#   scripts/demo.sh              the simulated board, boardsim: switch on for four cycles, motion
#                                in the middle two, then off
#   scripts/demo.sh --firmware   the real firmware image in the emulator, boardemu, whose pins are
#                                moved on a timer in much the same pattern
#   scripts/demo.sh --ethernet   the same with the Ethernet image, board-eth.elf, on boardemu's
#                                emulated W5100 (boardemu --ethernet)
#   scripts/demo.sh --port N     (with any of the above) the board listens on 127.0.0.1:N; with
#                                --port 8888 both prompts take their defaults
# Needs only a compiler, cmake and make (scripts/install-deps.sh native; add the AVR toolchain
# and simavr for --firmware and --ethernet: scripts/install-deps.sh firmware): it builds in
# build-demo/, without the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    echo "usage: $0 [--firmware | --ethernet] [--port N]" >&2
    exit 2
}
board=boardsim
image=board.elf
emu_mode=()
port=0
while [ $# -gt 0 ]; do
    case "$1" in
    --firmware) board=boardemu ;;
    --ethernet)
        board=boardemu
        image="board-eth.elf"
        emu_mode=(--ethernet)
        ;;
    --port)
        [ $# -ge 2 ] || usage
        port=$2
        shift
        ;;
    --port=*) port=${1#--port=} ;;
    *) usage ;;
    esac
    shift
done
if ! [[ "$port" =~ ^[0-9]+$ ]] || [ "$port" -gt 65535 ]; then
    echo "$0: --port takes a number from 0 to 65535 (0: any free port)" >&2
    exit 2
fi

build=build-demo
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
targets=(boardmon boardsim)
[ "$board" = boardemu ] && targets+=(boardemu firmware)
if ! cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >/dev/null; then
    [ "$board" = boardemu ] && echo "the firmware demo needs: scripts/install-deps.sh firmware" >&2
    exit 1
fi

# boardmon plays this fixed file; provide one if there is none, never replacing an existing one.
alarm=/tmp/klaxon-short.wav
[ -e "$alarm" ] || "$build"/boardsim --write-alarm "$alarm"

log=$(mktemp -t "$board-demo.XXXXXX")
pins=$log.pins
board_pid=
cleanup() {
    [ -n "$board_pid" ] && kill "$board_pid" 2>/dev/null || true
    rm -f "$log" "$log.out" "$pins"
}
trap cleanup EXIT
if [ "$board" = boardsim ]; then
    # Switch on for four cycles, motion in the middle two, then off.
    "$build"/boardsim --listen "127.0.0.1:$port" --once --cycles 'oMMo.' --log "$log" >"$log.out" &
    board_pid=$!
else
    # The pin commands go in through a pipe that this script holds open.
    mkfifo "$pins"
    "$build"/boardemu "${emu_mode[@]}" --listen "127.0.0.1:$port" --switch on --log "$log" \
        "$build/firmware/$image" <"$pins" >"$log.out" &
    board_pid=$!
    exec 3>"$pins"
fi
for _ in $(seq 100); do
    grep -q '^listening on' "$log.out" 2>/dev/null && break
    kill -0 "$board_pid" 2>/dev/null || { echo "$board did not start" >&2; cat "$log" >&2; exit 1; }
    sleep 0.05
done
# "listening on 127.0.0.1:PORT", perhaps followed by what the emulated chip holds.
listening=$(grep -m1 '^listening on' "$log.out" || true)
[ -n "$listening" ] || { echo "$board did not say where it listens" >&2; exit 1; }
port=${listening#listening on 127.0.0.1:}
port=${port%% *}

if [ "$board" = boardemu ]; then
    # A cycle lasts a little over a second: motion for the third and fourth, off in the sixth.
    { sleep 1.5; echo "motion on"; sleep 2; echo "motion off"; sleep 1; echo "switch off"; } >&3 &
fi

# The default address, then the board's port (an empty answer where that is the default).
[ "$port" = 8888 ] && port_answer= || port_answer=$port
status=0
printf '\n%s\n' "$port_answer" | "$build"/boardmon || status=$?
if [ "$board" = boardemu ]; then
    wait %% 2>/dev/null || true
    echo quit >&3
    exec 3>&-
fi
wait "$board_pid" || true
board_pid=
echo
echo "boardmon exited with status $status; the board saw:"
sed 's/^/  /' "$log"
if [ "$board" = boardemu ]; then
    echo "and its LED:"
    grep '^led ' "$log.out" | sed 's/^/  /' || true
fi
exit "$status"
