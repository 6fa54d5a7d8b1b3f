#!/usr/bin/env bash
# Measures the tray program on private virtual displays with a compositor, at 1920x1080 and at
# 7680x2160 (the pixels of two 4K monitors), and prints the figures side by side:
#   - idle (one .ics source, no meeting near, no cards), after WRENBELL_BENCH_IDLE_SECS seconds
#     (60 by default): CPU use from utime + stime in /proc/<pid>/stat, resident memory and
#     private-dirty memory from /proc/<pid>/smaps_rollup;
#   - while the three cards of `--test-notification` animate, over WRENBELL_BENCH_ANIMATE_SECS
#     seconds (10 by default): the same, and the memory above idle in full-screen buffers
#     (width x height x 4 bytes);
#   - at 1920x1080, the time from the start of the process to the first card's window being
#     visible and to the first screenshot that differs from the empty screen (second of two runs,
#     the first warms the caches).
# Goals: idle CPU under 0.2 % of one core; idle private-dirty at most 8 MB and resident under
# 40 MB at both sizes, the large screen within 4 MB of the small; while cards animate, at most one
# full-screen buffer per monitor and CPU at most 2 % of a core at 1920x1080; first card on the
# screen within 100 ms.
#
# Builds: build/ (or $WRENBELL_BUILD_DIR) by default. WRENBELL_BENCH_BUILDS="NAME=DIR ..." measures
# several builds in the same run, one column each (e.g. "before=/tmp/main/build after=build").
# Arguments NAME=VALUE are added to the program's environment, to compare a setting against the
# default.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
idle_secs=${WRENBELL_BENCH_IDLE_SECS:-60}
animate_secs=${WRENBELL_BENCH_ANIMATE_SECS:-10}
sizes=(1920x1080 7680x2160)
extra_env=("$@")

builds=()
if [[ -n "${WRENBELL_BENCH_BUILDS:-}" ]]; then
    read -r -a builds <<<"$WRENBELL_BENCH_BUILDS"
else
    builds=("this=${WRENBELL_BUILD_DIR:-$root/build}")
fi
for entry in "${builds[@]}"; do
    program="${entry#*=}/apps/wrenbell/wrenbell"
    [[ -x "$program" ]] || { echo "measure: no program at $program; run scripts/build" >&2; exit 1; }
    # A freshly linked program's pages count as dirty until they are written back.
    sync "$program"
done

# shellcheck source=scripts/lib/display.sh
source "$root/scripts/lib/display.sh"
# shellcheck source=scripts/lib/sandbox.sh
source "$root/scripts/lib/sandbox.sh"
# shellcheck source=scripts/lib/proc_stats.sh
source "$root/scripts/lib/proc_stats.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/wrenbell-measure.XXXXXX")
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    stop_virtual_display
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

clock_ticks=$(getconf CLK_TCK)
declare -A result

stop_program() {
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

# Watches PID for SECS seconds and stores, under the key PREFIX, its CPU use in % of one core
# and its resident and private-dirty memory in MB at the end.
watch_process() {
    local pid=$1 secs=$2 prefix=$3 t0 t1 ticks0 ticks1
    t0=$(now_ns)
    ticks0=$(cpu_ticks "$pid")
    sleep "$secs"
    t1=$(now_ns)
    ticks1=$(cpu_ticks "$pid")
    result[$prefix.cpu]=$(awk -v t="$((ticks1 - ticks0))" -v hz="$clock_ticks" \
        -v wall="$((t1 - t0))" 'BEGIN { printf "%.2f", 100 * t / hz / (wall / 1e9) }')
    result[$prefix.rss]=$(awk -v kb="$(rollup_kb "$pid" Rss)" 'BEGIN { printf "%.1f", kb / 1024 }')
    result[$prefix.dirty]=$(awk -v kb="$(rollup_kb "$pid" Private_Dirty)" \
        'BEGIN { printf "%.1f", kb / 1024 }')
}

# Idle: one .ics source whose only meeting is days away.
measure_idle() {
    local program=$1 key=$2 dir=$3 pid
    make_program_sandbox "$dir"
    write_sample_calendar "$dir/far.ics" "$(date -d '+3 days' +%s)" "Later" \
        "https://example.zoom.us/j/1234567890"
    write_sample_config "$dir/far.ics"
    env "${sandbox_env[@]}" "${extra_env[@]}" "$program" >"$dir.out" 2>&1 &
    pid=$!
    pids+=("$pid")
    for _ in $(seq 100); do
        grep -q 'calendar update' "$sandbox_data/wrenbell.log" 2>/dev/null && break
        sleep 0.1
    done
    grep -q 'calendar update' "$sandbox_data/wrenbell.log" 2>/dev/null ||
        { echo "measure: the idle program never got its calendar" >&2; tail "$sandbox_data/wrenbell.log" >&2; exit 1; }
    # Start-up work is not idle work.
    sleep 5
    echo "measure: $key idle, watching for $idle_secs s..." >&2
    watch_process "$pid" "$idle_secs" "$key.idle"
    stop_program "$pid"
}

# The three cards of --test-notification, from one second after they show.
measure_animation() {
    local program=$1 key=$2 dir=$3 width=$4 height=$5 pid
    make_program_sandbox "$dir"
    env "${sandbox_env[@]}" "${extra_env[@]}" "$program" --test-notification >"$dir.out" 2>&1 &
    pid=$!
    pids+=("$pid")
    for _ in $(seq 100); do
        xdotool search --onlyvisible --classname '^wrenbell$' >/dev/null 2>&1 && break
        sleep 0.1
    done
    sleep 1
    echo "measure: $key with three cards, watching for $animate_secs s..." >&2
    watch_process "$pid" "$animate_secs" "$key.cards"
    result[$key.buffers]=$(awk -v busy="${result[$key.cards.rss]}" -v idle="${result[$key.idle.rss]}" \
        -v w="$width" -v h="$height" 'BEGIN { printf "%.2f", (busy - idle) * 1024 * 1024 / (w * h * 4) }')
    stop_program "$pid"
}

# First card of --test-notification: when the overlay window, shown only while it holds cards,
# becomes visible (looked for as often as xdotool can), and when the screen first changes (a
# coarser look). Stores the times in ms of the second of two runs: the first makes the compositor
# paint the empty screen and warms the caches.
measure_first_card() {
    local program=$1 key=$2 dir=$3 run empty start pid shown_ns changed_ns
    for run in 1 2; do
        make_program_sandbox "$dir.$run"
        empty=$(xwd -root -silent | md5sum)
        shown_ns='' changed_ns=''
        start=$(now_ns)
        env "${sandbox_env[@]}" "${extra_env[@]}" "$program" --test-notification >"$dir.$run.out" 2>&1 &
        pid=$!
        pids+=("$pid")
        for _ in $(seq 300); do
            if xdotool search --onlyvisible --classname '^wrenbell$' >/dev/null 2>&1; then
                shown_ns=$(($(now_ns) - start))
                break
            fi
        done
        for _ in $(seq 50); do
            if [[ $(xwd -root -silent | md5sum) != "$empty" ]]; then changed_ns=$(($(now_ns) - start)); break; fi
        done
        stop_program "$pid"
        if [[ -z "$shown_ns" || -z "$changed_ns" ]]; then
            echo "measure: no test card was seen" >&2
            tail "$sandbox_data/wrenbell.log" >&2
            exit 1
        fi
        sleep 1
    done
    result[$key.shown]=$((shown_ns / 1000000))
    result[$key.changed]=$((changed_ns / 1000000))
}

for size in "${sizes[@]}"; do
    start_virtual_display "$size" || exit 1
    for entry in "${builds[@]}"; do
        name=${entry%%=*}
        program="${entry#*=}/apps/wrenbell/wrenbell"
        key="$name.$size"
        measure_idle "$program" "$key" "$work/$key.idle"
        measure_animation "$program" "$key" "$work/$key.cards" "${size%x*}" "${size#*x}"
        if [[ $size == "${sizes[0]}" ]]; then
            measure_first_card "$program" "$key" "$work/$key.first"
        fi
    done
    stop_virtual_display
done

# One column per build and screen size.
columns=()
for entry in "${builds[@]}"; do
    for size in "${sizes[@]}"; do columns+=("${entry%%=*}.$size"); done
done
row() {
    local label=$1 field=$2 column
    printf '%-40s' "$label"
    for column in "${columns[@]}"; do printf ' %18s' "${result[$column.$field]:--}"; done
    printf '\n'
}
printf '%-40s' ""
for column in "${columns[@]}"; do printf ' %18s' "$column"; done
printf '\n'
row "idle CPU, % of one core (< 0.2)" idle.cpu
row "idle resident, MB (< 40)" idle.rss
row "idle private-dirty, MB (<= 8)" idle.dirty
row "3 cards: CPU, % of one core (<= 2)" cards.cpu
row "3 cards: resident, MB" cards.rss
row "3 cards: private-dirty, MB" cards.dirty
row "3 cards: above idle, full-screen buffers" buffers
row "first card: window visible, ms" shown
row "first card: screen changed, ms (< 100)" changed
