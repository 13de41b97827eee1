#!/usr/bin/env bash
# Ctrl-C on a headless ./play.sh: the script stops the game first (which
# shuts down whole and writes its settings while its display is still
# there), then its X server, and exits at once with status 130.  play.sh
# runs from a scratch copy whose set-up steps do nothing and whose headless
# race fails at once, so the game starts without a demo; the interrupt goes
# to the script's whole process group, as the terminal sends it.
# Usage: play_interrupt.game.sh <game executable> <cmake tree>
set -u
game="$1"
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/korvax-play.XXXXXX")
home="$work/home"
script=""
cleanup() {
    [ -n "$script" ] && kill -KILL -- "-$script" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; cat "$work/out"; tail -30 "$home/Korvax/lastlog.txt" 2>/dev/null; exit 1; }

mkdir -p "$work/tools" "$work/build" "$home"
cp "$src/play.sh" "$work/"
printf '#!/bin/sh\nexit 0\n' > "$work/tools/deps.sh"
printf '#!/bin/sh\nexit 0\n' > "$work/tools/build.sh"
printf '#!/bin/sh\nexit 1\n' > "$work/build/korvax-race"
chmod +x "$work/tools/deps.sh" "$work/tools/build.sh" "$work/build/korvax-race"
ln -s "$game" "$work/build/korvax"

# With job control the script runs in a process group of its own and, unlike
# a plain background job, with SIGINT as a terminal would deliver it.
set -m
env -u DISPLAY XDG_DATA_HOME="$home" bash "$work/play.sh" > "$work/out" 2>&1 &
script=$!
set +m
pid="" xvfb=""
for _ in $(seq 1 1200); do
    [ -z "$xvfb" ] && xvfb=$(pgrep -P "$script" -x Xvfb)
    [ -z "$pid" ] && pid=$(pgrep -P "$script" -x korvax)
    [ -n "$pid" ] && grep -q "Entering main loop" "$home/Korvax/lastlog.txt" 2>/dev/null && break
    kill -0 "$script" 2>/dev/null || fail "play.sh ended early"
    sleep 0.1
done
[ -n "$pid" ] && [ -n "$xvfb" ] || fail "the game or its X server did not start (game '$pid', Xvfb '$xvfb')"
sleep 2
start=$(date +%s%N)
kill -INT -- "-$script"
wait "$script"
status=$?
ms=$(( ($(date +%s%N) - start) / 1000000 ))
script=""
echo "play.sh exited with status $status ${ms} ms after the interrupt"
[ "$status" = 130 ] || fail "exit status $status, wanted 130"
[ "$ms" -lt 10000 ] || fail "play.sh took ${ms} ms to stop"
kill -0 "$pid" 2>/dev/null && fail "the game is still running"
kill -0 "$xvfb" 2>/dev/null && fail "Xvfb is still running"
. "$(dirname "$0")/game_log.sh"
log="$home/Korvax/lastlog.txt"
expect_in_order "Entering main loop" "Main loop finished" "Writing config files" "Deleting models"
[ -f "$home/Korvax/config" ] || fail "no config written"
echo "play interrupt test passed"
