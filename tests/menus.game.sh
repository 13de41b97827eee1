#!/usr/bin/env bash
# A newcomer's session through the menus, in a virtual X server, the keys
# typed and the mouse clicked by xdotool so they come through the window
# system and the platform's input queue like a player's:
#   New Race: the track from the chooser, three robots and nobody else on
#   the gates, one lap, Start; the race runs to its final results, which
#   are written to results.txt.  New Race again: a demo recorded and the
#   player back on gate 20 beside the robots, Start; the player holds the
#   throttle from the gate on and then leaves the race for the main menu.
#   The demo, played back by korvax-race, shows the player's bike ridden
#   down the start straight.  Bike Setup (clicked): another bike, a stiffer fork
#   spring.  Customize Controls: throttle captured as "w".  Quit through
#   the quit screen.
# Then the game starts again: the bike, the fork spring and the binding are
# still there, and "w" (not the old "x") moves the bike.
# Usage: menus.game.sh <game executable> <cmake tree>
set -u
game="$1"
here="$(cd "$(dirname "$0")" && pwd)"
command -v xdotool > /dev/null || { echo "FAIL: xdotool is not installed"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/korvax-menus.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
home="$work/home"
log="$home/Korvax/lastlog.txt"
config="$home/Korvax/config"
fail() { echo "FAIL: $*"; [ -f "$log" ] && tail -30 "$log"; exit 1; }
mkdir -p "$home/Korvax"
printf 'video_mode=Windowed\nxres=640\nyres=480\nspy=1\nname=Session Rider\n' > "$config"

# The whole session runs inside one X server; the script below is that
# server's client.
cat > "$work/session.sh" << 'EOF'
set -u
game="$1" home="$2" work="$3"
log="$home/Korvax/lastlog.txt"
start_game() {  # options...
    rm -f "$log"
    XDG_DATA_HOME="$home" "$game" --nosound "$@" > "$work/stdout" 2>> "$work/stderr" &
    pid=$!
    for _ in $(seq 1 600); do
        grep -q "Entering main loop" "$log" 2> /dev/null && break
        kill -0 "$pid" 2> /dev/null || break
        sleep 0.1
    done
    grep -q "Entering main loop" "$log" 2> /dev/null || { echo "the game did not start"; exit 1; }
    sleep 1.5
}
k() { xdotool key --delay 150 "$@"; sleep 0.25; }
# An xdotool command that opens menu N; then a pause, so that the keys after them do not
# share the frame in which the menu changed (those are dropped).
to() {
    local n=$1 before
    shift
    before=$(grep -c "Menu $n open" "$log")
    xdotool "$@"
    for _ in $(seq 1 100); do
        [ "$(grep -c "Menu $n open" "$log")" -gt "$before" ] && break
        sleep 0.1
    done
    sleep 1
}
repeat() { local n=$1; shift; for _ in $(seq 1 "$n"); do k "$@"; done; }
shot() { import -window root "PNG24:$work/$1.png" && convert "$work/$1.png" -depth 8 "PPM:$work/$1.ppm"; }

# --- the first run ---------------------------------------------------------
start_game --track rabbithill
to 1 key --delay 250 Return                         # New Race
to 2 key --delay 250 Down Down Return               # Track: the chooser
to 1 key --delay 250 Down Down Down Return          # its second track: Flatland
# Back on "Track" (item 2).  Gates 18, 19 and 20 (items 24-26) emptied by
# typing a search; the robots of gates 21-23 stay.
repeat 22 Down
for _ in 1 2 3; do k e m p; k Down; done
repeat 21 Up                        # "Laps" (item 6)
repeat 4 Left                       # 5 -> 1
repeat 5 Up                         # "Start"
to -1 key --delay 250 Return
# One lap of Flatland takes the robots about half a minute.
for _ in $(seq 1 120); do
    [ -s "$home/Korvax/results.txt" ] && break
    sleep 1
done
sleep 1
shot results
to 0 key --delay 250 Escape                         # the main menu
# The player's race, on the same track and laps: "Record Demo" (item 3) to
# Yes and gate 20 (item 26) the player again, then "Start" (item 1).
to 1 key --delay 250 Return                         # New Race
k Down Down Down Right
repeat 23 Down
k h u m
repeat 25 Up
to -1 key --delay 250 Return
# The throttle (still "x") held from the start until well after the gate
# drops (14 s into the session), then the race is left through the menus.
xdotool keydown x
sleep 24
xdotool keyup x
shot ride
to 0 key --delay 250 Escape                         # the main menu
# Bike Setup with the mouse: the sixth row of the main menu (rows of 15
# pixels from y = 45 at 480 pixels high).
xdotool mousemove 320 128
sleep 0.5
to 7 click 1
repeat 3 Down
k Right                             # the next bike
to 8 key --delay 250 Up Up Return                   # Suspension and Gearing
repeat 5 Down                       # Fork Spring Rate
repeat 3 Right                      # 50 -> 53
repeat 5 Up
to 7 key --delay 250 Return                         # Back to Bike Setup Menu
to 0 key --delay 250 Return                         # Back to Main Menu
repeat 7 Down
to 10 key --delay 250 Return                        # Customize Controls
k Down Return                       # Throttle: capture
sleep 0.6
k w
sleep 0.3
shot controls
k Up
to 0 key --delay 250 Return                         # Back to Main Menu
repeat 8 Down
to 18 key --delay 250 Return                        # Quit: the quit screen
sleep 0.3
shot quit
k q
wait "$pid"
echo "first run: $?" > "$work/first"

# --- the second run: practice, alone ---------------------------------------
start_game --track flatland --practice --hidden-hud
to -1 key --delay 250 Escape                        # close the main menu
sleep 3
shot before
xdotool keydown x; sleep 2; xdotool keyup x; sleep 0.5
shot old_key
xdotool keydown w; sleep 2; xdotool keyup w; sleep 0.5
shot new_key
kill -TERM "$pid"
wait "$pid"
echo "second run: $?" > "$work/second"
EOF

timeout 560 xvfb-run -a -s "-screen 0 640x480x24" bash "$work/session.sh" "$game" "$home" "$work" \
    || fail "the scripted session did not finish"
grep -qx "first run: 0" "$work/first" || fail "the first run ended with $(cat "$work/first" 2>/dev/null)"
grep -qx "second run: 0" "$work/second" || fail "the second run ended with $(cat "$work/second" 2>/dev/null)"

# The race: flatland, one lap, the three robots finished.
results="$home/Korvax/results.txt"
[ -s "$results" ] || fail "no results.txt: the race did not finish"
grep -q "Laps=1|Track=flatland" "$results" || fail "results of another race: $(head -1 "$results")"
finishers=$(grep -c '|    1 |' "$results")
[ "$finishers" = 3 ] || fail "$finishers riders finished, not 3"

# The player's race: the recorded demo, replayed without a window, has the
# player's bike (found by its name in the demo's header) leave the gate
# under throttle and ride down the start straight.
demo="$home/Korvax/demos/default.qzdemo"
[ -s "$demo" ] || fail "no demo was recorded of the player's race"
python3 "$here/menus_player_ride.py" "$demo" "Session Rider" "$(dirname "$game")/korvax-race" \
    || fail "the player's bike did not ride forward from the gate"

# The settings kept through both runs.
# (The key's name is the system's, "W".)
for line in "throttle_key=(k)w" "fork_spring_rate_adjustment=53.000000"; do
    grep -qix -F -- "$line" "$config" || fail "config lacks $line"
done
grep -qx "bike=yz250f(2017)" "$config" && fail "the bike was not changed"
grep -q "^bike=" "$config" || fail "config lacks the bike"

# The old throttle key does nothing any more; the new one moves the bike:
# the ground, the flagger and the bike's front (the lower half) change.
python3 "$here/render_compare.py" "$work/old_key.ppm" "$work/before.png" 0,230,640,480 > /dev/null \
    || fail "the bike moved with the old throttle key"
python3 "$here/render_compare.py" "$work/new_key.ppm" "$work/old_key.png" 0,230,640,480 > /dev/null \
    && fail "the bike did not move with the new throttle key"
echo "menus session test passed"
