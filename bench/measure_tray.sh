#!/usr/bin/env bash
# Measures the tray program as it idles and as it starts a test reminder, on a private virtual
# display with a compositor (WRENBELL_BENCH_USE_DISPLAY=1 keeps the current $DISPLAY):
#   - CPU use of the idle program (one .ics source, no meeting near, no cards) over
#     WRENBELL_BENCH_IDLE_SECS seconds (60 by default), from utime + stime in /proc/<pid>/stat;
#   - its resident memory (VmRSS, and the peak VmHWM) at the end of that time;
#   - for `--test-notification`, the time from the start of the process to the "test mode" log
#     line and to the first screenshot that differs from the empty screen.
# Goals: idle CPU under 0.2 % of one core, resident memory under 40 MB, first card within 300 ms.
# Expects a build (scripts/build) in build/ or $WRENBELL_BUILD_DIR. Arguments NAME=VALUE are added
# to the program's environment, to compare a setting against the default.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WRENBELL_BUILD_DIR:-$root/build}
program="$build/apps/wrenbell/wrenbell"
idle_secs=${WRENBELL_BENCH_IDLE_SECS:-60}
extra_env=("$@")
[[ -x "$program" ]] || { echo "measure: no program at $program; run scripts/build" >&2; exit 1; }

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

if [[ "${WRENBELL_BENCH_USE_DISPLAY:-0}" != 1 || -z "${DISPLAY:-}" ]]; then
    start_virtual_display || exit 1
fi

clock_ticks=$(getconf CLK_TCK)

# --- Idle: one .ics source whose only meeting is days away.
make_program_sandbox "$work/idle"
write_sample_calendar "$work/idle/far.ics" "$(date -d '+3 days' +%s)" "Later" \
    "https://example.zoom.us/j/1234567890"
write_sample_config "$work/idle/far.ics"
env "${sandbox_env[@]}" "${extra_env[@]}" "$program" >"$work/idle.out" 2>&1 &
idle_pid=$!
pids+=("$idle_pid")
for _ in $(seq 100); do
    grep -q 'calendar update' "$sandbox_data/wrenbell.log" 2>/dev/null && break
    sleep 0.1
done
grep -q 'calendar update' "$sandbox_data/wrenbell.log" 2>/dev/null ||
    { echo "measure: the idle program never got its calendar" >&2; tail "$sandbox_data/wrenbell.log" >&2; exit 1; }
# Start-up work is not idle work.
sleep 5
t0=$(now_ns)
ticks0=$(cpu_ticks "$idle_pid")
ns0=$(cpu_ns "$idle_pid")
sw0=$(switches "$idle_pid")
echo "measure: idle program $idle_pid, watching for $idle_secs s..."
sleep "$idle_secs"
t1=$(now_ns)
ticks1=$(cpu_ticks "$idle_pid")
ns1=$(cpu_ns "$idle_pid")
sw1=$(switches "$idle_pid")
rss=$(status_kb "$idle_pid" VmRSS)
hwm=$(status_kb "$idle_pid" VmHWM)
threads=$(status_kb "$idle_pid" Threads)
wall_ns=$((t1 - t0))
awk -v t="$((ticks1 - ticks0))" -v hz="$clock_ticks" -v ns="$((ns1 - ns0))" -v wall="$wall_ns" \
    -v sw="$((sw1 - sw0))" -v rss="$rss" -v hwm="$hwm" -v threads="$threads" 'BEGIN {
    secs = wall / 1e9
    printf "idle CPU (utime+stime): %d ticks of 1/%d s in %.1f s = %.3f %% of one core (goal < 0.2 %%)\n", t, hz, secs, 100 * t / hz / secs
    printf "idle CPU (schedstat):   %.1f ms in %.1f s = %.3f %% of one core\n", ns / 1e6, secs, 100 * ns / wall
    printf "wake-ups: %d voluntary context switches = %.1f per second\n", sw, sw / secs
    printf "resident memory: VmRSS %.1f MB, peak VmHWM %.1f MB (goal < 40 MB); %d threads\n", rss / 1024, hwm / 1024, threads
}'
kill "$idle_pid" 2>/dev/null || true
wait "$idle_pid" 2>/dev/null || true

# --- First card of --test-notification: when the overlay window, shown only while it holds
# cards, becomes visible (looked for every ~20 ms), and when the screen first changes (a coarser
# look). A first run makes the compositor paint the empty screen (black before, grey after), so
# that afterwards only the cards change it; both runs are reported.
to_ns() { date -d "$1" +%s%N; }
test_card() {
    local dir=$1 empty start pid shown_ns='' changed_ns='' looks=0 logged first
    make_program_sandbox "$dir"
    empty=$(xwd -root -silent | md5sum)
    start=$(now_ns)
    env "${sandbox_env[@]}" "${extra_env[@]}" "$program" --test-notification >"$dir.out" 2>&1 &
    pid=$!
    pids+=("$pid")
    while ((looks < 300)) && [[ -z "$shown_ns" ]]; do
        looks=$((looks + 1))
        if xdotool search --onlyvisible --classname '^wrenbell$' >/dev/null 2>&1; then
            shown_ns=$(($(now_ns) - start))
        fi
    done
    for _ in $(seq 50); do
        if [[ $(xwd -root -silent | md5sum) != "$empty" ]]; then changed_ns=$(($(now_ns) - start)); break; fi
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    logged=$(grep -m1 'test mode' "$sandbox_data/wrenbell.log" | cut -d' ' -f1 || true)
    first=$(grep -m1 'wrenbell starting up' "$sandbox_data/wrenbell.log" | cut -d' ' -f1 || true)
    if [[ -z "$logged" || -z "$shown_ns" || -z "$changed_ns" ]]; then
        echo "measure: no test card was seen" >&2
        tail "$sandbox_data/wrenbell.log" >&2
        exit 1
    fi
    awk -v log_ns="$(($(to_ns "$logged") - start))" -v first_ns="$(($(to_ns "$first") - start))" \
        -v shown="$shown_ns" -v changed="$changed_ns" -v looks="$looks" -v label="$2" 'BEGIN {
        printf "test card (%s), after the start: first log line %.0f ms, \"test mode\" line %.0f ms, card window visible %.0f ms (looked every %.0f ms), screen changed %.0f ms (goal < 300 ms)\n", label, first_ns / 1e6, log_ns / 1e6, shown / 1e6, shown / 1e6 / looks, changed / 1e6
    }'
    sleep 1
}
test_card "$work/test1" "first run"
test_card "$work/test2" "second run"
