#!/usr/bin/env bash
# Installs what is missing, builds and starts the game.  Without a display the
# game runs under Xvfb for a while and screenshots land in build/shots/.
set -eu
cd "$(dirname "$0")"
tools/deps.sh
tools/build.sh
if [ -n "${DISPLAY:-}" ]; then
  exec build/korvax "$@"
fi
mkdir -p build/shots
export KORVAX_SHOTS="$PWD/build/shots"
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  build/korvax --width 1024 --height 768 "$@" &
  pid=$!
  for i in 1 2 3; do
    sleep 4
    import -window root "$KORVAX_SHOTS/shot$i.png" 2>/dev/null || true
  done
  kill -TERM $pid
  wait $pid
' play "$@"
echo "Screenshots in build/shots/"
