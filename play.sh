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
demo=""
if timeout 600 build/korvax-race --track rabbithill --robots 6 --laps 1 --skill expert --seed 1 \
  --record "$KORVAX_SHOTS/race.qzdemo" > "$KORVAX_SHOTS/results.txt"; then
  demo="$KORVAX_SHOTS/race.qzdemo"
else
  echo "The headless robot race did not finish; the game starts without its demo."
fi
export KORVAX_DEMO="$demo"
# The shots follow the race from the chase camera: the gate drop, the first
# turn's pack and the riders spread round the lap (the software renderer
# draws a few frames a second, the demo plays in real time).
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  KORVAX_VIEW=chase build/korvax --width 1024 --height 768 "$@" ${KORVAX_DEMO:+"$KORVAX_DEMO"} &
  pid=$!
  # On a busy machine the first frame can take a while: the shots start
  # once the screen shows more than a blank window.
  for w in $(seq 90); do
    import -window root "$KORVAX_SHOTS/first.png" 2>/dev/null &&
      [ "$(stat -c %s "$KORVAX_SHOTS/first.png")" -gt 20000 ] && break
    sleep 2
  done
  rm -f "$KORVAX_SHOTS/first.png"
  for i in 1 2 3 4; do
    sleep 15
    import -window root "$KORVAX_SHOTS/shot$i.png" 2>/dev/null || true
  done
  kill -TERM $pid
  wait $pid
' play "$@"
echo "Screenshots, the race demo and its results in build/shots/"
