#!/usr/bin/env bash
# The game joins our race server over the loopback interface: it starts with
# --connect, goes through the handshake to the line-up and starts racing (the
# client prints the race format), and the server logs the connection, the
# rider and a line-up with that rider.  Then a wrong password is refused.
# Usage: netrace.game.sh <game executable> <cmake tree>
set -u
game="$1"
server="$(dirname "$game")/korvax-server"
home=$(mktemp -d "${TMPDIR:-/tmp}/korvax-netrace.XXXXXX")
srv_pid=""
cleanup() {
    [ -n "$srv_pid" ] && kill "$srv_pid" 2>/dev/null
    rm -rf "$home"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    [ -f "$home/server.log" ] && cat "$home/server.log"
    [ -f "$home/Korvax/lastlog.txt" ] && grep -v GL_EXTENSIONS "$home/Korvax/lastlog.txt" | tail -30
    exit 1
}

mkdir -p "$home/Korvax"
printf 'video_mode=Windowed\nxres=640\nyres=480\nname=Loop Rider\n' > "$home/Korvax/config"
printf 'lineup_seconds 4\ngate_seconds 2\npassword pw1\ntrack flatland laps 3\n' > "$home/server.cfg"
port=$(( 20000 + $$ % 20000 ))
"$server" --config "$home/server.cfg" --port "$port" --bind 127.0.0.1 > "$home/server.log" 2>&1 &
srv_pid=$!
sleep 0.5
kill -0 "$srv_pid" 2>/dev/null || fail "the server did not start"

# run_game SECONDS ARGS...: the game under xvfb for a while, then closed.
run_game() {
    local secs=$1
    shift
    rm -f "$home/Korvax/lastlog.txt"
    XDG_DATA_HOME="$home" timeout -s TERM "$secs" xvfb-run -a "$game" "$@" > "$home/stdout" 2> "$home/stderr"
}
log="$home/Korvax/lastlog.txt"

# join_until TEXT SECONDS ARGS...: the game joins with ARGS and runs until
# TEXT shows in its log (or it ends or SECONDS pass), then it is closed.
join_until() {
    local text=$1 secs=$2
    shift 2
    run_game "$secs" --connect "127.0.0.1:$port" "$@" &
    local runner=$!
    for _ in $(seq 1 $(( secs * 10 - 20 ))); do
        grep -q "$text" "$log" 2>/dev/null && break
        kill -0 "$runner" 2>/dev/null || break
        sleep 0.1
    done
    kill -TERM $(pgrep -P "$runner") 2>/dev/null
    wait "$runner"
}

join_until "3 laps" 30 --password pw1
grep -q "Contacting server" "$log" || fail "the client did not contact the server"
grep -q "3 laps" "$log" || fail "the client never started racing"
grep -q "connection 0 from 127.0.0.1" "$home/server.log" || fail "no connection line"
grep -q "rider #.* Loop Rider" "$home/server.log" || fail "no rider line"
grep -q "line-up closed with 1 riders" "$home/server.log" || fail "no line-up"
grep -q "pw1" "$home/server.log" && fail "the password reached the log"

join_until "Wrong password" 20 --password wrong
grep -q "Wrong password" "$log" || fail "a wrong password was not refused"
echo "ok"
