# shellcheck shell=bash
# A private virtual display with a compositor, for the scripts that need a screen where there is
# none (or where the real desktop must stay untouched). Source this file, then:
#   start_virtual_display [WxH]   sets and exports DISPLAY (a 1920x1080 screen unless WxH is
#                                 given), or returns non-zero with a message
#   stop_virtual_display    ends what start_virtual_display started
# Both are safe to call more than once.

virtual_display_pids=()

start_virtual_display() {
    local n=90 xvfb='' pid size=${1:-1920x1080}
    while [[ -z "$xvfb" && $n -lt 190 ]]; do
        if [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]]; then n=$((n + 1)); continue; fi
        Xvfb ":$n" -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
        pid=$!
        for _ in $(seq 100); do
            # Another run may have taken the number in the meantime: then this server ends.
            kill -0 "$pid" 2>/dev/null || break
            if DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then xvfb=$pid; break; fi
            sleep 0.1
        done
        if [[ -z "$xvfb" ]]; then kill "$pid" 2>/dev/null || true; n=$((n + 1)); fi
    done
    if [[ -z "$xvfb" ]]; then
        echo "no virtual display could be started" >&2
        return 1
    fi
    virtual_display_pids+=("$xvfb")
    export DISPLAY=":$n"
    # The overlay's translucency needs a compositor.
    xcompmgr >/dev/null 2>&1 &
    virtual_display_pids+=($!)
}

stop_virtual_display() {
    local pid i
    # The compositor first, then the server it draws on.
    for ((i = ${#virtual_display_pids[@]} - 1; i >= 0; i--)); do
        pid=${virtual_display_pids[i]}
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    virtual_display_pids=()
}
