#!/usr/bin/env bash
# Installs what is missing, builds and starts the game.  Without a display a
# headless robot race is run and recorded (build/shots/race.qzdemo, results
# in build/shots/results.txt), then the game plays it under Xvfb for a while
# and screenshots land in build/shots/.
set -eu
cd "$(dirname "$0")"
tools/deps.sh
tools/build.sh
if [ -n "${DISPLAY:-}" ]; then
  exec build/korvax "$@"
fi
mkdir -p build/shots
export KORVAX_SHOTS="$PWD/build/shots"
# A robot race run headlessly by the game's own race code, recorded as a
# demo; its results go to build/shots/results.txt.  The game then plays the
# demo in the window while the screenshots are taken.
# The race is bounded in time: should the robots not finish, the game still
# starts, without the demo.
# Ctrl-C stops the children in order, at once: the game first (it writes its
# settings while its display is still there), then the X server.  Xvfb runs
# in a session of its own so that the terminal's SIGINT reaches it only
# through us.
game="" xvfb="" scratch=""
stop() {
  trap - INT TERM
  set +e
  [ -n "$game" ] && kill -TERM "$game" 2>/dev/null && wait "$game" 2>/dev/null
  [ -n "$xvfb" ] && kill -TERM "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  [ -n "$scratch" ] && rm -rf "$scratch"
  exit "${1:-130}"
}
trap stop INT TERM
demo=""
if timeout --foreground 600 build/korvax-race --track rabbithill --robots 6 --laps 1 --skill expert --seed 1 \
  --record "$KORVAX_SHOTS/race.qzdemo" --results "$KORVAX_SHOTS/results.txt"; then
  demo="$KORVAX_SHOTS/race.qzdemo"
else
  echo "The headless robot race did not finish; the game starts without its demo."
fi
# The shots follow the race from the chase camera: the gate drop, the first
# turn's pack and the riders spread round the lap (the software renderer
# draws a few frames a second, the demo plays in real time).
scratch=$(mktemp -d)
setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$scratch/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || { cat "$scratch/xvfb.log"; echo "Xvfb did not start."; stop 1; }
  sleep 0.1
done
export DISPLAY=":$(cat "$scratch/display")"
KORVAX_VIEW=chase build/korvax --width 1024 --height 768 "$@" ${demo:+"$demo"} &
game=$!
# On a busy machine the first frame can take a while: the shots start once
# the screen shows more than a blank window.
for _ in $(seq 90); do
  kill -0 "$game" 2>/dev/null || break
  import -window root "$KORVAX_SHOTS/first.png" 2>/dev/null &&
    [ "$(stat -c %s "$KORVAX_SHOTS/first.png")" -gt 20000 ] && break
  sleep 2
done
rm -f "$KORVAX_SHOTS/first.png"
for i in 1 2 3 4; do
  sleep 15
  kill -0 "$game" 2>/dev/null || { echo "The game ended early."; break; }
  import -window root "$KORVAX_SHOTS/shot$i.png" 2>/dev/null || true
done
echo "Screenshots, the race demo and its results in build/shots/"
stop 0
