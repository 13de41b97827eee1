#!/usr/bin/env bash
# An editing session through the real game in a virtual X server, the keys
# and the mouse driven by xdotool so they come through the window system and
# the platform's input queue like an author's.  Rabbit Hill, alone, with the
# editor enabled, in a home folder of its own:
#   Tab into the editor; a first save puts the track as loaded into the home
#   folder (the reference).  Raise and Smooth a spot, undo both, raise it
#   again; a gradient laid across the rider's way ten yards ahead, a 3 ft
#   hump put in its profile and added to the ground; a tile painted; the
#   first timing gate moved; a billboard and a statue placed as copies;
#   decals painted; save.
# Then a second start of the game reads the saved track and saves it again
# unchanged: heights, gates, billboards, statues, decals and tiles read back
# the same.  Tab out of the editor and ride: the bike goes over the hump,
# its rider's eye rising with the new ground.
# Screenshots of every mode's overlays are kept with KEEP=1.
# Usage: editor_session.game.sh <game executable> <cmake tree>
set -u
command -v xdotool > /dev/null || { echo "FAIL: xdotool is not installed"; exit 1; }
game="$1" work=$(mktemp -d "${TMPDIR:-/tmp}/korvax-editor.XXXXXX")
home="$work/home" log="$work/home/Korvax/lastlog.txt" track="$work/home/Korvax/rabbithill"
trap '[ -n "${KEEP:-}" ] && echo "kept $work" || rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; [ -f "$log" ] && grep -v "^\[.*\] t=" "$log" | tail -20; exit 1; }
mkdir -p "$home/Korvax"
printf 'video_mode=Windowed\nxres=1024\nyres=768\n' > "$home/Korvax/config"

# World (x, z) to window pixels in the editor view (1024 x 768): zoom 1 on a
# 1024 ft track shows V = 512 ft over 768 rows; the view centre is given.
cat > "$work/px.py" << 'EOF'
import sys
cx, cz, x, z = map(float, sys.argv[1:5])
u = 512.0 / 768.0
print(int(round(512 + (x - cx) / u)), int(round(384 + (z - cz) / u)))
EOF
# The first entry of a track file whose point ([x y z] or [x z]) the view
# centre (cx, cz) shows clear of the tool bar: "x z".
cat > "$work/visible.py" << 'EOF'
import re, sys
name, cx, cz = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
for line in open(name):
    m = re.match(r'\s*\[\s*([-0-9.]+)\s+(?:[-0-9.]+\s+)?([-0-9.]+)\s*\]', line)
    if not m:
        continue
    x, z = float(m.group(1)), float(m.group(2))
    px, py = 512 + (x - cx) * 1.5, 384 + (z - cz) * 1.5
    if 340 < px < 1000 and 30 < py < 740:
        print(x, z)
        break
EOF

cat > "$work/session.sh" << 'EOF'
set -u
game="$1" home="$2" work="$3"
log="$home/Korvax/lastlog.txt"
track="$home/Korvax/rabbithill"
# Waits (a minute at most) until the log holds a line `count` times; false
# when the game ended first.
log_says() {
    local tries=0 n
    until n=$(grep -c "$1" "$log" 2> /dev/null); [ "${n:-0}" -ge "$2" ]; do
        kill -0 "$pid" 2> /dev/null && [ "$tries" -lt 600 ] || return 1
        tries=$((tries + 1))
        sleep 0.1
    done
}
start_game() {
    rm -f "$log"
    XDG_DATA_HOME="$home" "$game" --nosound --editor --track rabbithill --practice --print-orientation \
        > "$work/stdout" 2>> "$work/stderr" &
    pid=$!
    log_says "Entering main loop" 1 || { echo "the game did not start"; exit 1; }
    sleep 1.5
    k Escape    # the main menu that greets a start
}
k() { xdotool key --delay 120 "$@"; sleep 0.3; }
shot() { import -window root "PNG24:$work/$1.png"; }
save() {
    local before
    before=$(grep -c "Editor saved 'rabbithill'" "$log")
    k s
    log_says "Editor saved 'rabbithill'" $((before + 1)) || { echo "no save"; exit 1; }
}
# The view centre while editing (arrow keys move it by 128 ft).
CX=512 CZ=512
at() { python3 "$work/px.py" "$CX" "$CZ" "$1" "$2"; }
move() { xdotool mousemove $(at "$1" "$2"); sleep 0.2; }
# A window pixel as a world point.
world() { python3 -c "print($CX + ($1 - 512) * 512 / 768.0, $CZ + ($2 - 384) * 512 / 768.0)"; }
# Holds the left button at a world point for a while.
hold() { move "$1" "$2"; xdotool mousedown 1; sleep "$3"; xdotool mouseup 1; sleep 0.3; }
# Drags with the left button from one world point to another in steps.
drag() {
    local points
    points=$(python3 -c "
x0, z0, x1, z1, cx, cz = $1, $2, $3, $4, $CX, $CZ
for i in range(9):
    x, z = x0 + (x1 - x0) * i / 8, z0 + (z1 - z0) * i / 8
    print(int(round(512 + (x - cx) * 1.5)), int(round(384 + (z - cz) * 1.5)))")
    local first=1
    while read -r px py; do
        xdotool mousemove "$px" "$py"
        if [ "$first" = 1 ]; then
            sleep 0.2
            xdotool mousedown 1
            first=0
        fi
        sleep 0.12
    done <<< "$points"
    sleep 0.2
    xdotool mouseup 1
    sleep 0.3
}
# Tool bar rows: 19 pixels from y = 9 (a 768-pixel window).
item() { xdotool mousemove 60 $((18 + 19 * $1)); sleep 0.2; xdotool click 1; sleep 0.3; }
leave_item() { xdotool mousemove 700 400; sleep 0.2; }
# Holds the left button at a window pixel.
hold_px() { hold $(world "$1" "$2") "$3"; }
calc() { python3 -c "print($*)"; }

# --- the first run: edit --------------------------------------------------
start_game
# The bike's place: the rider's eye in the first frames.
grep -m1 -o "p0=[-0-9.]* p1=[-0-9.]* p2=[-0-9.]*" "$log" > "$work/start_eye"
xdotool mousemove 700 400
k Tab
save
mkdir -p "$work/reference"
cp "$track"/* "$work/reference/"
# The bike, its way ahead (the rider's eye and its backward axis), and the
# view centre that shows it well clear of the tool bar.
read -r BX BZ FX FZ <<< "$(python3 -c "
import re
t = open('$log').read()
m = re.search(r'p0=([-0-9.]+) p1=[-0-9.]+ p2=([-0-9.]+) .* z0=([-0-9.]+) z1=[-0-9.]+ z2=([-0-9.]+)', t)
x, z, bx, bz = float(m.group(1)), float(m.group(2)), -float(m.group(3)), -float(m.group(4))
n = (bx * bx + bz * bz) ** 0.5
print(x, z, bx / n, bz / n)")"
read -r KX KZ <<< "$(python3 -c "
mx, mz = $BX + 40 * $FX, $BZ + 40 * $FZ
best = lambda c: min(range(-4, 5), key=lambda k: abs(512 + 128 * k - c))
print(best(mx + 100), best(mz))")"
for _ in $(seq 1 "${KX#-}"); do [ "$KX" -lt 0 ] && k Left || k Right; done
for _ in $(seq 1 "${KZ#-}"); do [ "$KZ" -lt 0 ] && k Up || k Down; done
CX=$((512 + 128 * KX)) CZ=$((512 + 128 * KZ))
leave_item
shot mode00_raise
# A spot off the riding line: raised, smoothed, both undone, raised again.
hold_px 800 600 0.6
k 1
shot mode02_smooth
hold_px 800 600 0.6
k BackSpace BackSpace
hold_px 800 600 0.6
# The gradient: from 30 ft ahead of the bike to 50 ft further, a 3 ft hump
# in the middle of its profile, added to the ground along the way.
SX=$(calc "$BX + 30 * $FX") SZ=$(calc "$BZ + 30 * $FZ")
EX=$(calc "$BX + 80 * $FX") EZ=$(calc "$BZ + 80 * $FZ")
k 7
item 24                      # New Gradient: from the view centre, 50 ft along +x
drag "$CX" "$CZ" "$SX" "$SZ"                      # the start (a flat gradient: alone)
drag "$((CX + 50))" "$CZ" "$EX" "$EZ"             # the end
shot mode09_gradient_placement
k 8
hold "$(calc "$SX + 25")" "$(calc "$SZ - 3")" 0.3
shot mode10_gradient_edit
k 4
for i in 0 1 2 3 4 5; do
    move "$(calc "$SX + ($i * 12 - 5) * $FX")" "$(calc "$SZ + ($i * 12 - 5) * $FZ")"
    xdotool mousedown 1; sleep 0.3; xdotool mouseup 1; sleep 0.1
done
shot mode06_gradient_add
k 3
shot mode05_linear_paint
k 2
xdotool mousemove 800 600
shot mode04_snap
# A tile: the next tile type, painted at a spot.
item 14
xdotool mousemove 60 $((18 + 19 * 24)); sleep 0.2
k Right
hold_px 850 450 0.4
shot mode14_tilemap
# The first timing gate moved 6 ft.
sed -n '/checkpoints:/,$p' "$work/reference/timing_gates" | grep -o '[0-9.][0-9.]* *\[[^]]*\] *\[[^]]*\]' \
    | sed 's/^[0-9.]* *\(\[[^]]*\]\).*/\1/' > "$work/gate_points"
read -r GX GZ <<< "$(python3 "$work/visible.py" "$work/gate_points" "$CX" "$CZ")"
k 9
drag "$GX" "$GZ" "$(python3 -c "print($GX + 6)")" "$GZ"
shot mode11_timing_gate
# A billboard of the track in view, copied to a free spot.
read -r LX LZ <<< "$(python3 "$work/visible.py" "$work/reference/billboards" "$CX" "$CZ")"
item 12
hold "$LX" "$LZ" 0.2
hold_px 900 650 0.2
shot mode12_billboards
# A statue of the track selected, a copy placed with 'd'.
read -r TX TZ <<< "$(python3 "$work/visible.py" "$work/reference/statues" "$CX" "$CZ")"
item 13
hold "$TX" "$TZ" 0.2
xdotool mousemove 950 500; sleep 0.2
k d
shot mode13_statues
# Decals: one of the track's selected, then painted along a short stroke.
read -r DX DZ <<< "$(python3 "$work/visible.py" "$work/reference/decals" "$CX" "$CZ")"
item 15
hold "$DX" "$DZ" 0.2
drag $(world 700 700) $(world 780 700)
shot mode15_decals
item 0
leave_item
shot mode00_after
save
mkdir -p "$work/saved"
cp "$track"/* "$work/saved/"
echo "$BX $BZ $FX $FZ" > "$work/ramp"
kill -TERM "$pid"
wait "$pid"
echo "first run: $?" > "$work/first"

# --- the second run: read back, then ride ----------------------------------
start_game
xdotool mousemove 700 400
k Tab
save
mkdir -p "$work/reread"
cp "$track"/* "$work/reread/"
# A touch far from the riding line, so that leaving has an edit to tell of.
hold_px 900 700 0.3
k Tab                        # out of the editor: the chase view
sleep 0.5
k Tab                        # the track cameras, which riding turns to the rider's eyes
sleep 0.5
marker=$(wc -l < "$log")
echo "$marker" > "$work/ride_from"
xdotool keydown x; sleep 7; xdotool keyup x; sleep 0.5
shot ride
kill -TERM "$pid"
wait "$pid"
echo "second run: $?" > "$work/second"
EOF

timeout 560 xvfb-run -a -s "-screen 0 1024x768x24" bash ${SESSION_TRACE:+-x} "$work/session.sh" "$game" "$home" "$work" \
    || fail "the scripted session did not finish"
grep -qx "first run: 0" "$work/first" || fail "the first run ended with $(cat "$work/first" 2>/dev/null)"
grep -qx "second run: 0" "$work/second" || fail "the second run ended with $(cat "$work/second" 2>/dev/null)"

# The edits reached the files: every kind of thing changed from the track as
# loaded.
for f in terrain.png timing_gates billboards statues decals tilemap edinfo; do
    [ -f "$work/saved/$f" ] || fail "the save wrote no $f"
    cmp -s "$work/reference/$f" "$work/saved/$f" && fail "$f is unchanged by the edits"
done
grep -q "^add_point 0 25" "$work/saved/edinfo" || grep -q "^add_point [01] 2[45]\." "$work/saved/edinfo" \
    || fail "edinfo lacks the hump's point: $(cat "$work/saved/edinfo")"
# One billboard, one statue more; decals painted.
for f in billboards statues; do
    [ "$(wc -l < "$work/saved/$f")" -gt "$(wc -l < "$work/reference/$f")" ] || fail "no $f added"
done
[ "$(wc -l < "$work/saved/decals")" -gt "$(wc -l < "$work/reference/decals")" ] || fail "no decals painted"

# A fresh load reads back the same track: saved again, nothing differs.
for f in terrain.hf terrain.png timing_gates statues decals tilemap edinfo; do
    cmp -s "$work/saved/$f" "$work/reread/$f" || fail "$f read back differently"
done
# The billboards' writer also keeps those the track script added by then:
# the saved ones come back first, in order.
head -n "$(wc -l < "$work/saved/billboards")" "$work/reread/billboards" | cmp -s - "$work/saved/billboards" \
    || fail "billboards read back differently"

# The ride: the rider's eye over the hump keeps the height above the new
# ground it had before it, so the bike rode over the new ground, which
# stands at least 2 ft above the old there.
for d in reference saved; do
    convert "$work/$d/terrain.png" -depth 16 -endian LSB "gray:$work/$d.raw" || fail "can't read $d/terrain.png"
done
python3 - "$work" "$log" << 'EOF' || fail "the bike did not ride over the new hump"
import re, struct, sys
work, log = sys.argv[1], sys.argv[2]
def ground(d):
    lo, hi = [float(v) for v in open('%s/%s/terrain.hf' % (work, d)).readline().split()[2:4]]
    raw = open('%s/%s.raw' % (work, d), 'rb').read()
    n = int(round((len(raw) // 2) ** 0.5))
    h = struct.unpack('<%dH' % (n * n), raw)
    cell = 1024.0 / (n - 1)
    def at(x, z):
        i, j = x / cell, z / cell
        i0, j0 = int(i), int(j)
        fu, fv = i - i0, j - j0
        s = lambda a, b: lo + (hi - lo) * h[b * n + a] / 65535.0
        return (s(i0, j0) * (1 - fu) * (1 - fv) + s(i0 + 1, j0) * fu * (1 - fv) +
                s(i0, j0 + 1) * (1 - fu) * fv + s(i0 + 1, j0 + 1) * fu * fv)
    return at
old, new = ground('reference'), ground('saved')
bx, bz, fx, fz = map(float, open(work + '/ramp').read().split())
along = lambda x, z: (x - bx) * fx + (z - bz) * fz
start = int(open(work + '/ride_from').read())
eyes = []
for k, line in enumerate(open(log, errors='replace')):
    m = re.search(r'p0=([-0-9.]+) p1=([-0-9.]+) p2=([-0-9.]+)', line)
    if k >= start and m:
        eyes.append(tuple(map(float, m.groups())))
before = [y - new(x, z) for x, y, z in eyes if 5 < along(x, z) < 25]
peak = [(y - new(x, z), new(x, z) - old(x, z)) for x, y, z in eyes if 50 < along(x, z) < 60]
print('eye above ground before the hump: %s' % (['%.2f' % v for v in before[:5]],))
print('on the hump (eye above new ground, new minus old ground): %s' % (['%.2f %.2f' % p for p in peak[:5]],))
if not before or not peak:
    sys.exit('the bike did not reach the hump (%d eyes, last %s)' % (len(eyes), eyes[-1:] if eyes else None))
ref = sum(before) / len(before)
for over, raised in peak:
    if raised < 2 or abs(over - ref) > 2:
        sys.exit('eye %.2f above the new ground on the hump (%.2f before it); the hump stands %.2f ft' % (over, ref, raised))
EOF
grep -q "lines they learnt before the edit" "$log" || fail "leaving the editor did not say the robots' lines are stale"
echo "PASS"
