#!/usr/bin/env bash
# Measures the settings program as it idles: the window open on one page or wizard step,
# nobody touching it. On a private virtual display with a compositor
# (WRENBELL_BENCH_USE_DISPLAY=1 keeps the current $DISPLAY), for each graphics back-end in
# WRENBELL_BENCH_RENDERERS ("gl vulkan" by default; "default" lets the program choose), each page
# in WRENBELL_BENCH_PAGES and each pointer place in WRENBELL_BENCH_POINTER:
#   - CPU use over WRENBELL_BENCH_IDLE_SECS seconds (30 by default), from utime + stime in
#     /proc/<pid>/stat and from the scheduler's own count;
#   - frames drawn and frames shown per second (the frame loop's trace lines);
#   - wake-ups (voluntary context switches) per second;
#   - resident memory (VmRSS) at the end.
# Pages: "settings" (scrolled to the top, the travel preview out of view), "settings#travel"
# (scrolled to the travel section by a second start, the preview in view), "help", and
# "setup:N" for wizard step N (0-4, opened with settings_page_view). Default: all of them.
# Pointer: "away" (in the screen's corner) or "over" (on the middle of the window); default both.
# WRENBELL_BENCH_NOTICE=VERSION announces that version (the header's animated update badge).
# Goal: idle CPU under 1 % of one core, at most 5 frames a second with the preview out of view.
# Expects a build (scripts/build) in build/ or $WRENBELL_BUILD_DIR. Arguments NAME=VALUE are added
# to the program's environment.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WRENBELL_BUILD_DIR:-$root/build}
program="$build/apps/wrenbell/wrenbell-settings"
page_view="$build/bench/settings_page_view"
idle_secs=${WRENBELL_BENCH_IDLE_SECS:-30}
renderers=${WRENBELL_BENCH_RENDERERS:-gl vulkan}
pages=${WRENBELL_BENCH_PAGES:-settings settings#travel help setup:0 setup:1 setup:2 setup:3 setup:4}
pointers=${WRENBELL_BENCH_POINTER:-away over}
extra_env=("$@")
[[ -x "$program" ]] || { echo "measure: no program at $program; run scripts/build" >&2; exit 1; }
if [[ "$pages" == *setup:* && ! -x "$page_view" ]]; then
    echo "measure: no $page_view for the wizard steps; build with WRENBELL_BENCH=ON" >&2
    exit 1
fi

# shellcheck source=scripts/lib/display.sh
source "$root/scripts/lib/display.sh"
# shellcheck source=scripts/lib/sandbox.sh
source "$root/scripts/lib/sandbox.sh"
# shellcheck source=scripts/lib/proc_stats.sh
source "$root/scripts/lib/proc_stats.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/wrenbell-measure-settings.XXXXXX")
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
title='^Wren Bell - Settings$'

# The frame loop's trace lines so far: "frame N shown" or "frame N unchanged".
frame_lines() { grep -c " frame [0-9]* $2\$" "$1" || true; }
# What the program has used so far: CPU ticks, CPU nanoseconds, wake-ups, frames drawn and shown.
counters() {
    echo "$(cpu_ticks "$1") $(cpu_ns "$1") $(switches "$1") $(frame_lines "$2" '[a-z]*')" \
        "$(frame_lines "$2" shown)"
}

run=0
for renderer in $renderers; do
    for page in $pages; do
        for pointer in $pointers; do
            run=$((run + 1))
            name="$page ($renderer, pointer $pointer)"
            make_program_sandbox "$work/$run"
            [[ -n "${WRENBELL_BENCH_NOTICE:-}" ]] &&
                printf '%s\n' "$WRENBELL_BENCH_NOTICE" >"$sandbox_data/update.available"
            out="$work/$run.out"
            env_common=("${sandbox_env[@]}" "WRENBELL_LOG=warn,wrenbell::settings=trace")
            [[ "$renderer" == default ]] || env_common+=(WRENBELL_RENDERER="$renderer")
            case "$page" in
                setup:*)
                    env "${env_common[@]}" "${extra_env[@]}" "$page_view" --view=setup \
                        --step="${page#setup:}" >"$out" 2>&1 &
                    ;;
                *)
                    printf 'done\n' >"$sandbox_data/setup.done"
                    env "${env_common[@]}" "${extra_env[@]}" "$program" --view="${page%%#*}" \
                        >"$out" 2>&1 &
                    ;;
            esac
            pid=$!
            pids+=("$pid")
            window=''
            for _ in $(seq 100); do
                window=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -1) &&
                    [[ -n "$window" ]] && break
                sleep 0.1
            done
            [[ -n "$window" ]] ||
                { echo "measure: no settings window for $name" >&2; cat "$out" >&2; exit 1; }
            if [[ "$page" == *#* ]]; then
                # A second start hands the section to the running window, which scrolls to it.
                env "${env_common[@]}" "$program" --view="${page%%#*}" --section="${page#*#}" \
                    >>"$work/$run.forward" 2>&1
            fi
            # Start-up work is not idle work.
            if [[ "$pointer" == over ]]; then
                xdotool mousemove --window "$window" 320 390 >/dev/null 2>&1 || true
            else
                xdotool mousemove 0 0 >/dev/null 2>&1 || true
            fi
            sleep 3
            t0=$(now_ns)
            read -r ticks0 ns0 sw0 drawn0 shown0 <<<"$(counters "$pid" "$out")"
            echo "measure: $name, pid $pid, watching for $idle_secs s..."
            sleep "$idle_secs"
            t1=$(now_ns)
            read -r ticks1 ns1 sw1 drawn1 shown1 <<<"$(counters "$pid" "$out")"
            rss=$(status_kb "$pid" VmRSS)
            awk -v t="$((ticks1 - ticks0))" -v hz="$clock_ticks" -v ns="$((ns1 - ns0))" \
                -v wall="$((t1 - t0))" -v sw="$((sw1 - sw0))" -v rss="$rss" -v r="$name" \
                -v drawn="$((drawn1 - drawn0))" -v shown="$((shown1 - shown0))" 'BEGIN {
                secs = wall / 1e9
                printf "%s: idle CPU (utime+stime) %d ticks of 1/%d s in %.1f s = %.3f %% of one core (goal < 1 %%)\n", r, t, hz, secs, 100 * t / hz / secs
                printf "%s: idle CPU (schedstat)   %.1f ms in %.1f s = %.3f %% of one core\n", r, ns / 1e6, secs, 100 * ns / wall
                printf "%s: frames drawn %.1f per second, shown %.1f per second\n", r, drawn / secs, shown / secs
                printf "%s: wake-ups %d voluntary context switches = %.1f per second; VmRSS %.1f MB\n", r, sw, sw / secs, rss / 1024
            }'
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        done
    done
done
