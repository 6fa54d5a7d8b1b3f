# shellcheck shell=bash
# Folders of its own for a run of the tray program, so that it neither reads nor changes the
# user's settings, log or lock. Source this file, then:
#   make_program_sandbox DIR   makes the folders under DIR and sets:
#     sandbox_env    the environment assignments for `env` (no session bus, so no bus daemon is
#                    started for the program and the tray falls back to an XEmbed icon; X11 only;
#                    silent audio)
#     sandbox_data   the program's data folder (config.toml, wrenbell.log, the lock)

make_program_sandbox() {
    local dir=$1
    mkdir -p "$dir/config/wrenbell" "$dir/home" "$dir/data" "$dir/cache" "$dir/runtime"
    chmod 700 "$dir/runtime"
    sandbox_data="$dir/config/wrenbell"
    # shellcheck disable=SC2034  # read by the scripts that source this file
    sandbox_env=(
        -u WAYLAND_DISPLAY -u WRENBELL_LOG -u WRENBELL_SETTINGS_BACKENDS -u WRENBELL_RENDERER
        XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache"
        HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime"
        DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/runtime/no-bus" NO_AT_BRIDGE=1
        GDK_BACKEND=x11 SDL_AUDIODRIVER=dummy
    )
}

# Writes an iCalendar file with one meeting of 30 minutes that starts at AT (seconds since
# 1970), joined through LINK.
write_sample_calendar() {
    local file=$1 at=$2 title=$3 link=$4
    local starts ends stamp
    starts=$(date -u -d "@$at" +%Y%m%dT%H%M%SZ)
    ends=$(date -u -d "@$((at + 1800))" +%Y%m%dT%H%M%SZ)
    stamp=$(date -u +%Y%m%dT%H%M%SZ)
    printf '%s\r\n' \
        'BEGIN:VCALENDAR' 'VERSION:2.0' 'PRODID:-//Wren Bell sample//EN' \
        'BEGIN:VEVENT' "UID:sample-$starts@wrenbell.invalid" "DTSTAMP:$stamp" \
        "DTSTART:$starts" "DTEND:$ends" "SUMMARY:$title" "LOCATION:$link" \
        "DESCRIPTION:Join: $link" 'END:VEVENT' 'END:VCALENDAR' >"$file"
}

# Writes config.toml in the sandbox's data folder with one .ics source and the given extra
# lines (top-level keys) before it.
write_sample_config() {
    local calendar=$1
    shift
    {
        printf '%s\n' "$@"
        printf '\n[[calendar_sources]]\nkind = "Ics"\npath_or_url = "%s"\nenabled = true\n' \
            "$calendar"
    } >"$sandbox_data/config.toml"
}
