#!/usr/bin/env bash
# Builds the Release tree build-bench/ and runs the benchmarks: the packet codec, the link's
# exchange latency beside a raw socket ping-pong, and the whole monitor against boardsim. Ends
# with one table: metric, measured, target, met?
# When the firmware and boardemu are built, it also measures the emulated board (bench_emulator).
# Usage: scripts/bench.sh [--quick]
#   --quick  fewer exchanges, 3 monitor cycles instead of 10, fewer start-up timings
# boardwatch's part (about 50 s) runs BOARDWATCH_BOARDS boards (default 20) for latency and cost,
# then BOARDWATCH_SCALE boardsim + boardwatch + boardmon (default 50; the issue's figure is 200).
# The targets are what the monitor should stay within on a quiet machine; missing one does not
# make the script fail. Takes about 25 s (10 of them are the monitor's one-second pauses).
set -euo pipefail
cd "$(dirname "$0")/.."

exchanges=20000
cycles=oooooooooo.
starts=200
fixed_runs=20
boardwatch_boards=${BOARDWATCH_BOARDS:-20}
boardwatch_scale=${BOARDWATCH_SCALE:-50}
boardwatch_seconds=20
if [ "${1:-}" = --quick ]; then
    boardwatch_seconds=8
    exchanges=5000
    cycles=ooo.
    starts=50
    fixed_runs=5
elif [ $# -gt 0 ]; then
    sed -n '2,9s/^# \{0,1\}//p' "$0" >&2
    exit 2
fi

dir=build-bench
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

if [ -x "$dir/bench_codec" ]; then
    echo "== codec (ns per packet)"
    "$dir/bench_codec" --benchmark_out="$out/codec.csv" --benchmark_out_format=csv
else
    echo "== codec: skipped (bench_codec not built: Google Benchmark missing)"
fi

echo "== exchange latency"
"$dir/bench_exchange" --exchanges "$exchanges" 2>"$out/exchange.txt"
cat "$out/exchange.txt"

echo "== whole monitor"
"$dir/bench_monitor" --boardmon "$dir/boardmon" --boardsim "$dir/boardsim" --cycles "$cycles" \
    --starts "$starts" --fixed-runs "$fixed_runs" >"$out/monitor.txt"
cat "$out/monitor.txt"

echo "== boardwatch: latency and cost ($boardwatch_boards boards, $boardwatch_seconds s)"
"$dir/bench_boardwatch" --boardwatch "$dir/boardwatch" --boardmon "$dir/boardmon" \
    --probe "$dir/bench_boardwatch_probe" --boards "$boardwatch_boards" \
    --seconds "$boardwatch_seconds" >"$out/boardwatch.txt"
cat "$out/boardwatch.txt"
echo "== boardwatch: $boardwatch_scale boards at once"
"$dir/bench_boardwatch" --boardwatch "$dir/boardwatch" --boardmon "$dir/boardmon" \
    --boardsim "$dir/boardsim" --probe "$dir/bench_boardwatch_probe" --scale "$boardwatch_scale" \
    --seconds "$boardwatch_seconds" >"$out/boardwatch-scale.txt"
cat "$out/boardwatch-scale.txt"

# The processor time per packet of a Google Benchmark run, in ns.
codec() {
    [ -f "$out/codec.csv" ] || { echo "-"; return; }
    awk -F, -v name="\"$1\"" '$1 == name { printf "%.1f", $4 }' "$out/codec.csv"
}
exchange() { awk -v row="$1" -v col="$2" '$1 == row { print $col }' "$out/exchange.txt"; }
monitor() { awk -v key="$1" '$1 == key { print $2 }' "$out/monitor.txt"; }
# "yes" when value op limit holds (op is < or <=).
met() { awk -v v="$1" -v op="$2" -v l="$3" 'BEGIN { ok = op == "<" ? v < l : v <= l;
    print ok ? "yes" : "NO" }'; }

ratio=$(awk '/^ratio/ { print $4 }' "$out/exchange.txt")
ratio99=$(awk '/^ratio/ { print $6 }' "$out/exchange.txt")
percycle=$(monitor cpu_us_per_cycle)
rss_mib=$(awk -v k="$(monitor maxrss_kib)" 'BEGIN { printf "%.2f", k / 1024 }')
prompt_ms=$(awk -v u="$(monitor first_prompt_us)" 'BEGIN { printf "%.2f", u / 1000 }')
ncycles=$(monitor cycles)

echo
echo "== summary"
{
    echo "metric|measured|target|met?"
    echo "traced encode, request packet (tlk_i_encodePacket)|$(codec tracedEncode/requests) ns|-|-"
    echo "traced decode, answer packet (tlk_i_decodePacket)|$(codec tracedDecode/answers) ns|-|-"
    echo "frame::encode, request packet|$(codec frameEncode/requests) ns|-|-"
    echo "frame::lengthField|$(codec frameLengthField/answers) ns|-|-"
    echo "frame::checksum, answer packet|$(codec frameChecksum/answers) ns|-|-"
    echo "exchange median, boardmon / untraced / raw|$(exchange boardmon 2) / \
$(exchange untraced 2) / $(exchange raw 2) us|-|-"
    echo "exchange p99, boardmon / raw|$(exchange boardmon 3) / $(exchange raw 3) us|-|-"
    echo "exchange ratio boardmon/raw, median|$ratio|<= 1.5|$(met "$ratio" "<=" 1.5)"
    echo "exchange ratio boardmon/raw, p99|$ratio99|-|-"
    echo "CPU per cycle, $ncycles cycles, all-in|$percycle us|< 200 us|$(met "$percycle" "<" 200)"
    echo "CPU per cycle, start-up excluded|$(monitor cpu_us_per_cycle_marginal) us|-|-"
    echo "peak resident memory|$rss_mib MiB|< 4 MiB|$(met "$rss_mib" "<" 4)"
    echo "start to first prompt byte, median|$prompt_ms ms|< 5 ms|$(met "$prompt_ms" "<" 5)"
    bwl() { awk -v key="$1" -v col="$2" '$1 == key { print $col }' "$out/boardwatch.txt"; }
    bws() { awk -v key="$1" '$1 == key { print $2 }' "$out/boardwatch-scale.txt"; }
    echo "boardwatch: motion answer to event line, median / p99|$(bwl answer_to_event_line 2) / \
$(bwl answer_to_event_line 3) ms|p99 < 10 ms|$(met "$(bwl answer_to_event_line 3)" "<" 10)"
    echo "boardwatch: motion answer to notify start, median / p99|$(bwl answer_to_notify_start 2) / \
$(bwl answer_to_notify_start 3) ms|p99 < 10 ms|$(met "$(bwl answer_to_notify_start 3)" "<" 10)"
    echo "boardwatch / boardmon CPU per cycle, after start-up|$(bwl cpu_us_per_cycle_later 2) / \
$(bwl cpu_us_per_cycle_later 3) us|-|-"
    echo "boardwatch / boardmon PSS|$(bwl pss_kib 2) / $(bwl pss_kib 3) KiB|-|-"
    echo "boardwatch: $(bws boards) boards on pace, motion told|$(bws boards_on_pace), \
$(awk '$1 == "motion_events_told" { print $2 "/" $4 }' "$out/boardwatch-scale.txt")|all|-"
    echo "boardwatch: $(bws boards) boards, processor cores used|$(bws cpu_cores_used)|-|-"
} | column -t -s '|'

# The firmware images and the emulator, when this machine builds them.
if [ "${1:-}" = --quick ]; then
    emu_args=(--exchanges 300 --idle-seconds 5 --unpaced-seconds 30)
else
    emu_args=()
fi
if [ -x "$dir/bench_emulator" ] && [ -f "$dir/firmware/board.elf" ]; then
    echo
    echo "== emulated firmware (about 25 s, 10 of them an idle stretch)"
    "$dir/bench_emulator" --boardemu "$dir/boardemu" --firmware "$dir/firmware/board.elf" \
        "${emu_args[@]}" >"$out/emulator.txt"
    emu() { awk -v key="$1" '$1 == key { print $2 }' "$out/emulator.txt"; }
    # Berkeley format: text data bss; flash holds text + data, static RAM is data + bss.
    read -r text data bss _ < <(avr-size --format=berkeley "$dir/firmware/board.elf" | tail -1)
    {
        echo "metric|measured|budget|met?"
        echo "firmware flash (avr-size)|$((text + data)) bytes|< 4096|$(met $((text + data)) "<" 4096)"
        echo "firmware static RAM (avr-size)|$((data + bss)) bytes|< 256|$(met $((data + bss)) "<" 256)"
        echo "emulation speed, unpaced, board idle|$(emu unpaced_idle_speed) x real time|-|-"
        echo "emulation speed, unpaced, requests back to back|$(emu unpaced_busy_speed) x real time|-|-"
        echo "round trip through boardemu, median / p90 / p99|$(emu roundtrip_median_us) / \
$(emu roundtrip_p90_us) / $(emu roundtrip_p99_us) us|-|-"
        echo "boardemu processor time, paced, idle|$(emu paced_idle_cpu_pct) %|-|-"
    } | column -t -s '|'
fi

# The Ethernet image through boardemu's emulated W5100.
if [ -x "$dir/bench_emulator" ] && [ -f "$dir/firmware/board-eth.elf" ]; then
    echo
    echo "== emulated Ethernet firmware (about 25 s, 10 of them an idle stretch)"
    "$dir/bench_emulator" --ethernet --boardemu "$dir/boardemu" \
        --firmware "$dir/firmware/board-eth.elf" "${emu_args[@]}" >"$out/emulator-eth.txt"
    eth() { awk -v key="$1" '$1 == key { print $2 }' "$out/emulator-eth.txt"; }
    read -r text data bss _ < <(avr-size --format=berkeley "$dir/firmware/board-eth.elf" | tail -1)
    {
        echo "metric|measured|budget|met?"
        echo "firmware flash (avr-size)|$((text + data)) bytes|< 8192|$(met $((text + data)) "<" 8192)"
        echo "firmware static RAM (avr-size)|$((data + bss)) bytes|< 512|$(met $((data + bss)) "<" 512)"
        echo "round trip through the W5100 model, median / p90 / p99|$(eth roundtrip_median_us) / \
$(eth roundtrip_p90_us) / $(eth roundtrip_p99_us) us|-|-"
        echo "boardemu processor time, paced, idle|$(eth paced_idle_cpu_pct) %|-|-"
    } | column -t -s '|'
fi
