#!/usr/bin/env bash
# Sound in the running game, in a virtual X server with an empty home folder:
# --nosound opens no output; with SDL's dummy driver the stream output opens,
# its audio thread runs and stops at shutdown; --record-audio opens the
# readback output and, once the menu is closed and the throttle held (keys
# sent with xdotool), writes whole tics of 16-bit mono (1380 bytes each) with
# the engine in them.
# Usage: audio.game.sh <game executable> <cmake tree>
set -u
game="$1"
home=$(mktemp -d "${TMPDIR:-/tmp}/korvax-audio.XXXXXX")
trap 'rm -rf "$home"' EXIT
log="$home/Korvax/lastlog.txt"
fail() { echo "FAIL: $*"; [ -f "$log" ] && grep -v GL_EXTENSIONS "$log" | tail -30; exit 1; }
command -v xdotool >/dev/null || fail "xdotool is missing (tools/deps.sh installs it)"

# Runs the game with the given options inside the X server, closes the menu,
# holds the throttle key for $hold seconds, then asks it to close.
cat > "$home/drive.sh" <<'DRIVE'
#!/usr/bin/env bash
log="$XDG_DATA_HOME/Korvax/lastlog.txt"
"$@" > /dev/null 2>&1 &
pid=$!
for _ in $(seq 1 600); do
    grep -q "Entering main loop" "$log" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || exit 3
    sleep 0.1
done
sleep 0.5
win=$(xdotool search --name Korvax | head -1)
[ -n "$win" ] && xdotool windowfocus --sync "$win" 2>/dev/null
xdotool key Escape
sleep 0.3
xdotool keydown x
sleep "$HOLD"
# A recording run holds on until 20 tics are written (a slow machine draws
# few frames), at most a minute.
for _ in $(seq 1 120); do
    [ -z "${WAIT_FILE:-}" ] && break
    [ "$(stat -c %s "$WAIT_FILE" 2>/dev/null || echo 0)" -ge 27600 ] && break
    sleep 0.5
done
xdotool keyup x
kill -TERM "$pid"
wait "$pid"
DRIVE
chmod +x "$home/drive.sh"

run() {
    rm -f "$log"
    XDG_DATA_HOME="$home" HOLD="$1" WAIT_FILE="${WAIT_FILE:-}" xvfb-run -a "$home/drive.sh" "${@:2}"
}
. "$(dirname "$0")/game_log.sh"

# 1. No sound at all.
run 0.2 "$game" --nosound || fail "--nosound run ended with $?"
grep -q "Opening" "$log" && fail "--nosound opened an audio output"
expect_in_order "Entering main loop" "Closing audio"

# 2. The stream output on SDL's dummy device.
SDL_AUDIODRIVER=dummy run 0.5 "$game" || fail "stream run ended with $?"
expect_in_order "Opening SDL audio..." "Found a " "Waveout rate: 22050" "Waveout channels: 16" \
    "Waveout mixahead: 125" "Audio opened!" "Entering main loop" "Closing audio" "Audio thread end"
# The thread may start logging before or after "Audio opened!".
expect_in_order "Waveout mixahead: 125" "Audio thread begin" "Entering main loop"

# 3. Recording: at least 20 tics.
rec="$home/race.raw"
WAIT_FILE="$rec" run 1 "$game" --record-audio "$rec" --lock-fps 60 || fail "recording run ended with $?"
expect_in_order "Opening readback audio..." "Audio opened!" "Entering main loop" "Closing audio"
size=$(stat -c %s "$rec" 2>/dev/null || echo 0)
[ "$size" -ge 27600 ] || fail "only $size bytes recorded"
[ $((size % 1380)) -eq 0 ] || fail "recording of $size bytes is not whole tics"
heard=$(tr -d '\000' < "$rec" | head -c 1 | wc -c)
[ "$heard" -eq 1 ] || fail "the recording is silent"
echo "audio test passed ($((size / 1380)) tics recorded)"
