#!/usr/bin/env bash
# Pictures of the settings window to look at: one PNG per theme (dark and light, as the desktop's
# colour-scheme preference says) of the settings program started with the given arguments, on a
# private virtual display (WRENBELL_BENCH_USE_DISPLAY=1 keeps the current $DISPLAY).
#   bench/settings_screenshots.sh OUT_FOLDER [PROGRAM ARGUMENTS...]
# e.g. bench/settings_screenshots.sh /tmp/shots --view=help writes /tmp/shots/settings-dark.png
# and /tmp/shots/settings-light.png. WRENBELL_SHOT_SETUP=1 leaves `setup.done` out (the wizard);
# WRENBELL_SHOT_CONFIG names a config.toml to start from and WRENBELL_SHOT_STATUS a status.json.
# WRENBELL_SHOT_WHEEL=N scrolls the page down by N turns of the mouse wheel first, and
# WRENBELL_SHOT_CLICK="X Y" then clicks at that place of the window (to open a form).
# WRENBELL_SHOT_PROGRAM=view photographs bench's settings_page_view instead (arguments
# --view=setup --step=N --height=H reach any wizard step, --calendar-sample opens an account's
# calendar checklist), WRENBELL_SHOT_NAME replaces "settings" in the file names, and
# WRENBELL_SHOT_NOTICE=VERSION announces that version (the header's update badge).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WRENBELL_BUILD_DIR:-$root/build}
program="$build/apps/wrenbell/wrenbell-settings"
[[ "${WRENBELL_SHOT_PROGRAM:-}" == view ]] && program="$build/bench/settings_page_view"
name=${WRENBELL_SHOT_NAME:-settings}
out=${1:?usage: settings_screenshots.sh OUT_FOLDER [ARGS...]}
shift
[[ -x "$program" ]] || { echo "shots: no program at $program; run scripts/build" >&2; exit 1; }
mkdir -p "$out"

# shellcheck source=scripts/lib/display.sh
source "$root/scripts/lib/display.sh"
# shellcheck source=scripts/lib/sandbox.sh
source "$root/scripts/lib/sandbox.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/wrenbell-shots.XXXXXX")
pid=''
cleanup() {
    [[ -n "$pid" ]] && { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
    stop_virtual_display
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [[ "${WRENBELL_BENCH_USE_DISPLAY:-0}" != 1 || -z "${DISPLAY:-}" ]]; then
    start_virtual_display || exit 1
fi

for theme in dark light; do
    make_program_sandbox "$work/$theme"
    [[ "${WRENBELL_SHOT_SETUP:-0}" == 1 ]] || printf 'done\n' >"$sandbox_data/setup.done"
    [[ -n "${WRENBELL_SHOT_CONFIG:-}" ]] && cp "$WRENBELL_SHOT_CONFIG" "$sandbox_data/config.toml"
    [[ -n "${WRENBELL_SHOT_STATUS:-}" ]] && cp "$WRENBELL_SHOT_STATUS" "$sandbox_data/status.json"
    [[ -n "${WRENBELL_SHOT_NOTICE:-}" ]] && printf '%s\n' "$WRENBELL_SHOT_NOTICE" >"$sandbox_data/update.available"
    mkdir -p "$work/$theme/config/glib-2.0/settings"
    printf "[org/gnome/desktop/interface]\ncolor-scheme='prefer-%s'\n" "$theme" \
        >"$work/$theme/config/glib-2.0/settings/keyfile"
    env "${sandbox_env[@]}" GSETTINGS_BACKEND=keyfile "$program" "$@" >"$work/$theme.out" 2>&1 &
    pid=$!
    id=''
    for _ in $(seq 100); do
        id=$(xdotool search --onlyvisible --name '^Wren Bell - Settings$' 2>/dev/null | head -1) && [[ -n "$id" ]] && break
        sleep 0.1
    done
    [[ -n "$id" ]] || { echo "shots: no settings window" >&2; cat "$work/$theme.out" >&2; exit 1; }
    if [[ "${WRENBELL_SHOT_WHEEL:-0}" -gt 0 ]]; then
        sleep 0.5
        xdotool mousemove --window "$id" 320 400 click --repeat "$WRENBELL_SHOT_WHEEL" --delay 30 5 \
            >/dev/null 2>&1 || true
    fi
    if [[ -n "${WRENBELL_SHOT_CLICK:-}" ]]; then
        sleep 0.5
        read -r click_x click_y <<<"$WRENBELL_SHOT_CLICK"
        xdotool mousemove --window "$id" "$click_x" "$click_y" click 1 >/dev/null 2>&1 || true
    fi
    xdotool mousemove 0 0 >/dev/null 2>&1 || true
    sleep 1
    xwd -id "$id" -silent | convert xwd:- "$out/$name-$theme.png"
    echo "$out/$name-$theme.png"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=''
done
