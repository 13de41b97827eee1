#!/usr/bin/env bash
# Start-up faults a player can meet, each said on standard error: an unknown
# --track rides the default track, a demo that cannot be played gives a race
# instead, no display and --open-home without a file browser exit with
# status 1 at once.
# Usage: launch_faults.game.sh <game executable> <cmake tree>
set -u
game="$1"
home=$(mktemp -d "${TMPDIR:-/tmp}/korvax-launch.XXXXXX")
trap 'rm -rf "$home"' EXIT
fail() { echo "FAIL: $*"; [ -f "$home/Korvax/lastlog.txt" ] && tail -20 "$home/Korvax/lastlog.txt"; exit 1; }

find_game() {
    local p
    for p in $(pgrep -x korvax -u "$(id -u)"); do
        tr '\0' '\n' < "/proc/$p/environ" 2>/dev/null | grep -qx "XDG_DATA_HOME=$home" && { echo "$p"; return; }
    done
}

# Runs the game in a virtual X server until its first session has begun,
# then closes it.  Standard error lands in $home/stderr.
first_session() {
    rm -f "$home/Korvax/lastlog.txt"
    XDG_DATA_HOME="$home" xvfb-run -a "$game" --nosound "$@" > "$home/stdout" 2> "$home/stderr" &
    local runner=$! pid=""
    for _ in $(seq 1 300); do
        [ -z "$pid" ] && pid=$(find_game)
        grep -q "First session on" "$home/Korvax/lastlog.txt" 2>/dev/null && break
        kill -0 "$runner" 2>/dev/null || break
        sleep 0.1
    done
    [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null
    wait "$runner"
}

first_session --track nosuchtrack
grep -q 'No track "nosuchtrack" is installed: rabbithill instead' "$home/stderr" || { cat "$home/stderr"; fail "unknown track not said"; }
grep -q "First session on rabbithill" "$home/Korvax/lastlog.txt" || fail "no race on the default track"

first_session "$home/nosuch.qzdemo"
grep -q "Can't play the demo $home/nosuch.qzdemo" "$home/stderr" || { cat "$home/stderr"; fail "missing demo not said"; }

env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER XDG_DATA_HOME="$home" \
    timeout 60 "$game" --nosound > "$home/stdout" 2> "$home/stderr"
status=$?
[ "$status" = 1 ] || fail "no display: exit status $status"
grep -q "no display" "$home/stderr" || { cat "$home/stderr"; fail "no display not said"; }

env PATH=/nonexistent XDG_DATA_HOME="$home" "$game" --open-home > "$home/stdout" 2> "$home/stderr"
status=$?
[ "$status" = 1 ] || fail "--open-home without xdg-open: exit status $status"
grep -q "Can't open the home folder" "$home/stderr" || { cat "$home/stderr"; fail "--open-home failure not said"; }
echo "launch faults test passed"
