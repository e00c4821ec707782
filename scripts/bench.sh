#!/usr/bin/env bash
# Builds the Release tree build-bench/ and runs the benchmarks: the packet codec, the link's
# exchange latency beside a raw socket ping-pong, the whole monitor against boardsim beside bare
# cycles, boardwatch, boardwatch over MQTT (with mosquitto) and the emulated board (when the
# firmware and boardemu are built). Ends each part with one table: metric, measured, floor, ratio,
# limit, met? Each figure is judged by its ratio to a floor measured in the same run
# (docs/benchmarks.md says which), so a busy or slow machine moves both; a miss is reported only.
# Usage: scripts/bench.sh [--quick]
#   --quick  fewer exchanges, 3 monitor cycles instead of 10, fewer start-up timings and motions
# boardwatch's part (about 50 s) runs BOARDWATCH_BOARDS boards (default 20) for latency and cost,
# then BOARDWATCH_SCALE boardsim + boardwatch + boardmon (default 50; the issue's figure is 200).
# Takes about 2 min 30 s, most of it the monitor's and the boards' one-second pauses.
set -euo pipefail
cd "$(dirname "$0")/.."

exchanges=20000
cycles=oooooooooo.
starts=200
fixed_runs=20
boardwatch_boards=${BOARDWATCH_BOARDS:-20}
boardwatch_scale=${BOARDWATCH_SCALE:-50}
boardwatch_seconds=20
mqtt_boards=10
mqtt_motions=10
if [ "${1:-}" = --quick ]; then
    boardwatch_seconds=8
    exchanges=5000
    cycles=ooo.
    starts=50
    fixed_runs=5
    mqtt_motions=3
elif [ $# -gt 0 ]; then
    sed -n '2,12s/^# \{0,1\}//p' "$0" >&2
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
# ratio VALUE FLOOR: VALUE / FLOOR to two places ("-" when either is missing or the floor is 0).
ratio() { awk -v v="$1" -v f="$2" 'BEGIN { if (v == "" || f == "" || f + 0 == 0) print "-";
    else printf "%.2f", v / f }'; }
# judged METRIC MEASURED FLOOR-NAME FLOOR LIMIT: one summary row, the ratio to the floor measured
# in this run judged against LIMIT (ratio <= LIMIT).
judged() {
    local r
    r=$(ratio "$2" "$4")
    local verdict=-
    if [ "$r" != - ]; then verdict=$(met "$r" "<=" "$5"); fi
    echo "$1|$2|$3 $4|$r|<= $5|$verdict"
}

percycle=$(monitor cpu_us_per_cycle)
rss_mib=$(awk -v k="$(monitor maxrss_kib)" 'BEGIN { printf "%.2f", k / 1024 }')
ncycles=$(monitor cycles)

echo
echo "== summary: each figure against a floor measured in this run (docs/benchmarks.md)"
{
    echo "metric|measured|floor|ratio|limit|met?"
    echo "traced encode, request packet (ns)|$(codec tracedEncode/requests)|frame::encode $(codec frameEncode/requests)|-|-|-"
    echo "traced decode, answer packet (ns)|$(codec tracedDecode/answers)|frame::checksum $(codec frameChecksum/answers)|-|-|-"
    judged "exchange median, boardmon (us)" "$(exchange boardmon 2)" "raw" "$(exchange raw 2)" 1.5
    echo "exchange median, untraced (us)|$(exchange untraced 2)|raw $(exchange raw 2)|$(ratio "$(exchange untraced 2)" "$(exchange raw 2)")|-|-"
    echo "exchange p99, boardmon (us)|$(exchange boardmon 3)|raw $(exchange raw 3)|$(ratio "$(exchange boardmon 3)" "$(exchange raw 3)")|-|-"
    judged "CPU per cycle, start-up excluded (us)" "$(monitor cpu_us_per_cycle_marginal)" \
        "bare cycle" "$(monitor cpu_us_per_cycle_floor)" 1.5
    echo "CPU per cycle, $ncycles cycles, all-in (us)|$percycle|-|-|-|-"
    judged "start to first prompt byte, median (us)" "$(monitor first_prompt_us)" \
        "/bin/echo" "$(monitor first_byte_echo_us)" 2
    echo "peak resident memory (MiB)|$rss_mib|budget 4|-|< 4|$(met "$rss_mib" "<" 4)"
    bwl() { awk -v key="$1" -v col="$2" '$1 == key { print $col }' "$out/boardwatch.txt"; }
    bws() { awk -v key="$1" '$1 == key { print $2 }' "$out/boardwatch-scale.txt"; }
    judged "boardwatch: motion answer to event line, p99 (ms)" "$(bwl answer_to_event_line 3)" \
        "its median" "$(bwl answer_to_event_line 2)" 5
    judged "boardwatch: motion answer to notify start, p99 (ms)" "$(bwl answer_to_notify_start 3)" \
        "its median" "$(bwl answer_to_notify_start 2)" 5
    judged "boardwatch CPU per cycle, after start-up (us)" "$(bwl cpu_us_per_cycle_later 2)" \
        "boardmon" "$(bwl cpu_us_per_cycle_later 3)" 2
    echo "boardwatch PSS (KiB)|$(bwl pss_kib 2)|boardmon $(bwl pss_kib 3)|$(ratio "$(bwl pss_kib 2)" "$(bwl pss_kib 3)")|-|-"
    on_pace=$(bws boards_on_pace)
    echo "boardwatch: $(bws boards) boards on pace|$on_pace|-|-|all|$([ "$on_pace" = "$(bws boards)" ] && echo yes || echo NO)"
    told=$(awk '$1 == "motion_events_told" { print $2 "/" $4 }' "$out/boardwatch-scale.txt")
    echo "boardwatch: $(bws boards) boards, motion told|$told|-|-|all|$([ "${told%/*}" = "${told#*/}" ] && echo yes || echo NO)"
    echo "boardwatch: $(bws boards) boards, processor cores used|$(bws cpu_cores_used)|-|-|-|-"
} | column -t -s '|'

# boardwatch over MQTT, when this machine has the broker.
if [ -x "$dir/bench_mqtt" ] && [ -x /usr/sbin/mosquitto ]; then
    echo
    echo "== boardwatch over MQTT ($mqtt_boards boards, $mqtt_motions motions each)"
    "$dir/bench_mqtt" --boardwatch "$dir/boardwatch" --boardmon "$dir/boardmon" \
        --boardsim "$dir/boardsim" --boards "$mqtt_boards" --motions "$mqtt_motions" >"$out/mqtt.txt"
    cat "$out/mqtt.txt"
    mq() { awk -v key="$1" '$1 == key { print $2 }' "$out/mqtt.txt"; }
    {
        echo "metric|measured|floor|ratio|limit|met?"
        judged "motion answer to the subscriber, p99 (ms)" "$(mq latency_p99_ms)" "its median" \
            "$(mq latency_median_ms)" 5
        judged "boardwatch CPU per cycle, start included (ms)" \
            "$(mq boardwatch_cpu_ms_per_board_cycle)" "boardmon" "$(mq boardmon_cpu_ms_per_cycle)" 3
        echo "motions missing at the subscriber|$(mq motion_messages_missing)|-|-|0|$(met "$(mq motion_messages_missing)" "<=" 0)"
        echo "disarmed published|$(mq disarmed_told)|-|-|$mqtt_boards|$(met "$mqtt_boards" "<=" "$(mq disarmed_told)")"
        echo "cycles late (> 1.1 s)|$(awk '$1 == "cycles_late" { print $2 " of " $4 }' "$out/mqtt.txt")|-|-|0|$(met "$(mq cycles_late)" "<=" 0)"
    } | column -t -s '|'
else
    echo
    echo "== boardwatch over MQTT: skipped (bench_mqtt not built or no /usr/sbin/mosquitto)"
fi

# The firmware images and the emulator, when this machine builds them.
if [ "${1:-}" = --quick ]; then
    emu_args=(--exchanges 300 --idle-exchanges 5 --idle-seconds 5 --unpaced-seconds 30)
else
    emu_args=()
fi
if [ -x "$dir/bench_emulator" ] && [ -f "$dir/firmware/board.elf" ]; then
    echo
    echo "== emulated firmware (about 45 s, 30 of them idle)"
    "$dir/bench_emulator" --boardemu "$dir/boardemu" --firmware "$dir/firmware/board.elf" \
        "${emu_args[@]}" >"$out/emulator.txt"
    emu() { awk -v key="$1" '$1 == key { print $2 }' "$out/emulator.txt"; }
    # Berkeley format: text data bss; flash holds text + data, static RAM is data + bss.
    read -r text data bss _ < <(avr-size --format=berkeley "$dir/firmware/board.elf" | tail -1)
    {
        echo "metric|measured|floor|ratio|limit|met?"
        echo "firmware flash (bytes, avr-size)|$((text + data))|budget 4096|-|< 4096|$(met $((text + data)) "<" 4096)"
        echo "firmware static RAM (bytes, avr-size)|$((data + bss))|budget 256|-|< 256|$(met $((data + bss)) "<" 256)"
        echo "emulation speed, unpaced, board idle (x real time)|$(emu unpaced_idle_speed)|-|-|-|-"
        echo "emulation speed, unpaced, requests back to back (x real time)|$(emu unpaced_busy_speed)|-|-|-|-"
        judged "round trip through boardemu, median (us)" "$(emu roundtrip_median_us)" \
            "serial line" "$(emu wire_floor_us)" 1.25
        echo "round trip through boardemu, p90 / p99 (us)|$(emu roundtrip_p90_us) / $(emu roundtrip_p99_us)|-|-|-|-"
        judged "round trip after an idle second, median (us)" "$(emu roundtrip_idle_median_us)" \
            "serial line" "$(emu wire_floor_us)" 1.25
        # Faster than the line would mean the pacing is gone: a fault, not a result.
        echo "round trip median not below the line's time|$(emu roundtrip_median_us)|serial line $(emu wire_floor_us)|-|>= 1|$(met "$(emu wire_floor_us)" "<=" "$(emu roundtrip_median_us)")"
        echo "boardemu processor time, paced, idle (%)|$(emu paced_idle_cpu_pct)|-|-|-|-"
    } | column -t -s '|'
fi

# The Ethernet image through boardemu's emulated W5100.
if [ -x "$dir/bench_emulator" ] && [ -f "$dir/firmware/board-eth.elf" ]; then
    echo
    echo "== emulated Ethernet firmware (about 45 s, 30 of them idle)"
    "$dir/bench_emulator" --ethernet --boardemu "$dir/boardemu" \
        --firmware "$dir/firmware/board-eth.elf" "${emu_args[@]}" >"$out/emulator-eth.txt"
    eth() { awk -v key="$1" '$1 == key { print $2 }' "$out/emulator-eth.txt"; }
    read -r text data bss _ < <(avr-size --format=berkeley "$dir/firmware/board-eth.elf" | tail -1)
    {
        echo "metric|measured|floor|ratio|limit|met?"
        echo "firmware flash (bytes, avr-size)|$((text + data))|budget 8192|-|< 8192|$(met $((text + data)) "<" 8192)"
        echo "firmware static RAM (bytes, avr-size)|$((data + bss))|budget 512|-|< 512|$(met $((data + bss)) "<" 512)"
        echo "round trip through the W5100 model, median / p90 / p99 (us)|$(eth roundtrip_median_us) / $(eth roundtrip_p90_us) / $(eth roundtrip_p99_us)|-|-|-|-"
        echo "round trip after an idle second, median / p99 (us)|$(eth roundtrip_idle_median_us) / $(eth roundtrip_idle_p99_us)|-|-|-|-"
        echo "boardemu processor time, paced, idle (%)|$(eth paced_idle_cpu_pct)|-|-|-|-"
    } | column -t -s '|'
fi
