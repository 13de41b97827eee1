#!/usr/bin/env bash
# Starts the game in a virtual X server with an empty home folder, lets it run,
# asks it to close with SIGTERM and checks the exit status, the start-up and
# shutdown lines of the log and the settings file it wrote.
# Usage: startup.game.sh <game executable> <cmake tree>
set -u
game="$1"
home=$(mktemp -d "${TMPDIR:-/tmp}/korvax-startup.XXXXXX")
trap 'rm -rf "$home"' EXIT
fail() { echo "FAIL: $*"; [ -f "$home/Korvax/lastlog.txt" ] && tail -40 "$home/Korvax/lastlog.txt"; exit 1; }

# A setting from an earlier run survives the run.
mkdir -p "$home/Korvax"
printf 'fov=95\nvideo_mode=Windowed\nxres=800\nyres=600\nname=Test Rider\n' > "$home/Korvax/config"

XDG_DATA_HOME="$home" xvfb-run -a "$game" > "$home/stdout" 2> "$home/stderr" &
runner=$!
# The game's own process: the korvax whose environment names this home.
find_game() {
    local p
    for p in $(pgrep -x korvax -u "$(id -u)"); do
        tr '\0' '\n' < "/proc/$p/environ" 2>/dev/null | grep -qx "XDG_DATA_HOME=$home" && { echo "$p"; return; }
    done
}
pid=""
for _ in $(seq 1 200); do
    [ -z "$pid" ] && pid=$(find_game)
    [ -n "$pid" ] && grep -q "Entering main loop" "$home/Korvax/lastlog.txt" 2>/dev/null && break
    kill -0 "$runner" 2>/dev/null || break
    sleep 0.1
done
[ -n "$pid" ] || fail "the game did not start"
sleep 2
kill -TERM "$pid" || fail "the game ended early"
wait "$runner"
status=$?
[ "$status" = 0 ] || { cat "$home/stderr"; fail "exit status $status"; }

log="$home/Korvax/lastlog.txt"
[ -f "$log" ] || fail "no lastlog.txt"
. "$(dirname "$0")/game_log.sh"
expect_in_order \
    "Korvax version 2022-05-19-1623 snapshot" \
    "Creating window" \
    "GL_VENDOR: " "GL_RENDERER: " "GL_VERSION: " "GL_EXTENSIONS: " \
    "Listing directories" "File index complete" \
    "First frame shown" \
    "Entering main loop" \
    "Main loop finished" \
    "Deallocating bikes" "Finished deallocating bikes" \
    "Freeing memory (1)" "Closing input devices" "Closing audio" "Writing config files" \
    "Freeing memory (2)" "Freeing memory (3)" "Freeing file list" "Freeing memory (4)" \
    "Deleting textures" "Deleting models"

config="$home/Korvax/config"
[ -f "$config" ] || fail "no config written"
for line in "fov=95.000000" "name=Test Rider" "video_mode=Windowed" "xres=800" "yres=600" "track=rabbithill" "throttle_key=(k)x"; do
    grep -qx -F -- "$line" "$config" || fail "config lacks $line"
done
# The rider profile block sits between time_trial_abort and video_mode.
sed -n '/^time_trial_abort=/,/^video_mode=/p' "$config" | grep -qx "name=Test Rider" || fail "profile block out of place"
[ ! -e "$home/Korvax/config.new" ] || fail "config.new left behind"
echo "startup test passed"
