#!/usr/bin/env bash
# Pictures of the settings window's "Bubble look" section to hold against the tray program's own
# bubbles (bench/render_gallery): one PNG per bubble shape and theme, the window scrolled down to
# the section, on a private virtual display (WRENBELL_BENCH_USE_DISPLAY=1 keeps $DISPLAY).
#   bench/bubble_look_shots.sh OUT_FOLDER [KEY=VALUE LINES FOR config.toml...]
# e.g. bench/bubble_look_shots.sh /tmp/look 'display_mode = "verbose"' writes
# /tmp/look/look-card-dark.png, /tmp/look/look-card-light.png, ... look-hexagon-light.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WRENBELL_BUILD_DIR:-$root/build}
out=${1:?usage: bubble_look_shots.sh OUT_FOLDER [CONFIG LINES...]}
shift
mkdir -p "$out"
work=$(mktemp -d "${TMPDIR:-/tmp}/wrenbell-look.XXXXXX")
trap 'rm -rf "$work"' EXIT

for shape in card pill ellipse hexagon; do
    {
        printf 'bubble_shape = "%s"\n' "$shape"
        for line in "$@"; do printf '%s\n' "$line"; done
    } >"$work/config.toml"
    WRENBELL_SHOT_CONFIG="$work/config.toml" WRENBELL_SHOT_WHEEL=${WRENBELL_SHOT_WHEEL:-8} \
        "$root/bench/settings_screenshots.sh" "$work/$shape" --view=settings >/dev/null
    for theme in dark light; do
        mv "$work/$shape/settings-$theme.png" "$out/look-$shape-$theme.png"
        echo "$out/look-$shape-$theme.png"
    done
done
