#!/usr/bin/env bash
# Measures the settings program as it idles: the window open on the settings page, nothing
# animating, nobody touching it. On a private virtual display with a compositor
# (WRENBELL_BENCH_USE_DISPLAY=1 keeps the current $DISPLAY), for each graphics back-end in
# WRENBELL_BENCH_RENDERERS ("gl vulkan" by default; "default" lets the program choose):
#   - CPU use over WRENBELL_BENCH_IDLE_SECS seconds (30 by default), from utime + stime in
#     /proc/<pid>/stat and from the scheduler's own count;
#   - wake-ups (voluntary context switches) per second;
#   - resident memory (VmRSS) at the end.
# Goal: idle CPU under 1 % of one core.
# Expects a build (scripts/build) in build/ or $WRENBELL_BUILD_DIR. Arguments NAME=VALUE are added
# to the program's environment.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WRENBELL_BUILD_DIR:-$root/build}
program="$build/apps/wrenbell/wrenbell-settings"
idle_secs=${WRENBELL_BENCH_IDLE_SECS:-30}
renderers=${WRENBELL_BENCH_RENDERERS:-gl vulkan}
extra_env=("$@")
[[ -x "$program" ]] || { echo "measure: no program at $program; run scripts/build" >&2; exit 1; }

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

for renderer in $renderers; do
    make_program_sandbox "$work/$renderer"
    printf 'done\n' >"$sandbox_data/setup.done"
    renderer_env=()
    [[ "$renderer" == default ]] || renderer_env=(WRENBELL_RENDERER="$renderer")
    env "${sandbox_env[@]}" "${renderer_env[@]}" "${extra_env[@]}" "$program" --view=settings \
        >"$work/$renderer.out" 2>&1 &
    pid=$!
    pids+=("$pid")
    for _ in $(seq 100); do
        xdotool search --onlyvisible --name '^Wren Bell - Settings$' >/dev/null 2>&1 && break
        sleep 0.1
    done
    xdotool search --onlyvisible --name '^Wren Bell - Settings$' >/dev/null 2>&1 ||
        { echo "measure: no settings window with $renderer" >&2; cat "$work/$renderer.out" >&2; exit 1; }
    # Start-up work is not idle work; the pointer stays away from the window.
    xdotool mousemove 0 0 >/dev/null 2>&1 || true
    sleep 3
    t0=$(now_ns)
    ticks0=$(cpu_ticks "$pid")
    ns0=$(cpu_ns "$pid")
    sw0=$(switches "$pid")
    echo "measure: idle settings window ($renderer) $pid, watching for $idle_secs s..."
    sleep "$idle_secs"
    t1=$(now_ns)
    ticks1=$(cpu_ticks "$pid")
    ns1=$(cpu_ns "$pid")
    sw1=$(switches "$pid")
    rss=$(status_kb "$pid" VmRSS)
    awk -v t="$((ticks1 - ticks0))" -v hz="$clock_ticks" -v ns="$((ns1 - ns0))" \
        -v wall="$((t1 - t0))" -v sw="$((sw1 - sw0))" -v rss="$rss" -v r="$renderer" 'BEGIN {
        secs = wall / 1e9
        printf "%s: idle CPU (utime+stime) %d ticks of 1/%d s in %.1f s = %.3f %% of one core (goal < 1 %%)\n", r, t, hz, secs, 100 * t / hz / secs
        printf "%s: idle CPU (schedstat)   %.1f ms in %.1f s = %.3f %% of one core\n", r, ns / 1e6, secs, 100 * ns / wall
        printf "%s: wake-ups %d voluntary context switches = %.1f per second; VmRSS %.1f MB\n", r, sw, sw / secs, rss / 1024
    }'
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
done
