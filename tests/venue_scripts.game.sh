#!/usr/bin/env bash
# The venues' frills.js seen running: each venue from a fixed camera in the
# real game under a virtual X server at 640x360, two frames that the script
# must make differ where its scenery is, while the sky beside it stays put.
#   - the stadium's floodlights and crowd before and after the gate drops
#     (the light show and the crowd's wave of colour);
#   - the same at the finish, from a two-robot race recorded here by
#     korvax-race and played back as fast as the game goes;
#   - the sand track's flags a second apart in the wind;
#   - Rabbit Hill's start tower light (red, then green at the gate drop) and
#     its waving chequered flag.
# A frills.js that fails to load, or an effect that is not drawn, leaves the
# two frames alike there.
# Usage: venue_scripts.game.sh <game executable> <cmake tree>
set -u
game="$1"
here="$(cd "$(dirname "$0")" && pwd)"
race="$(dirname "$game")/korvax-race"
work=$(mktemp -d "${TMPDIR:-/tmp}/korvax-venuescripts.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0

grab() {  # name track view pace first-frame second-frame [demo]
    local name="$1" home="$work/home-$1"
    mkdir -p "$home/Korvax"
    printf "spy=1\n" > "$home/Korvax/config"
    XDG_DATA_HOME="$home" KORVAX_VIEW="$3" timeout 240 xvfb-run -a -s "-screen 0 640x360x24" \
        "$game" $4 --hidden-hud --nosound --width 640 --height 360 --record-video --track "$2" ${7:-} 2> "$work/$name.err" |
        python3 "$here/render_grab.py" "$5,$6" "$work/$name.ppm"
    if [ ! -s "$work/$name-$5.ppm" ] || [ ! -s "$work/$name-$6.ppm" ]; then
        echo "FAIL: $name: no frames $5 and $6"
        tail -20 "$home/Korvax/lastlog.txt" 2>/dev/null
        status=1
        return 1
    fi
}

check() {  # name first-frame second-frame rules...
    local a="$work/$1-$2.ppm" b="$work/$1-$3.ppm"
    echo "$1:"
    if ! python3 "$here/frame_change.py" "$a" "$b" "${@:4}"; then
        echo "FAIL: $1: the script's scenery did not change as it should"
        cp "$a" "$b" "${TMPDIR:-/tmp}/" && echo "frames kept in ${TMPDIR:-/tmp}"
        status=1
    fi
}

# The stadium from the floor, looking at the two towers over the east stands.
# Regions: the lamp banks, the crowd in the stands, the sky.
stadium_view="free:300,20,306,1.5708,0.22,70"
stadium_rules="changed:260,125,110,45:6 changed:0,225,440,55:6 same:200,10,240,60:1"
# Ten frames a second: frame 90 is 9 s before the gate drops (13 to 15 s
# after the start), frame 160 within the six seconds of the show after it.
grab stadium_gate stadium "$stadium_view" "--lock-fps 10" 90 160 && check stadium_gate 90 160 $stadium_rules

# The finish: two expert robots ride a lap; played back 100 tics a frame, the
# winner crosses the line L s after the drop, in frame (drop + L) / 0.78125,
# and the show runs 12 s (15 frames).  Frame "before" is after the gate
# drop's show and before the finish, frame "after" inside the finish show
# whatever the drop time.
if "$race" --track stadium --robots 2 --laps 1 --skill expert --seed 3 --record "$work/finish.qzdemo" \
    > /dev/null 2> "$work/finish-race.err"; then
    read -r before after < <(python3 -c '
import re, sys
laps = re.findall(r"lap 1: leader #\S+ at ([\d.]+) s", open(sys.argv[1]).read())
winner = float(laps[0])
print(int((13 + winner) / 0.78125) - 4, int((15 + winner) / 0.78125) + 4)
' "$work/finish-race.err")
    grab stadium_finish stadium "$stadium_view" --warp "$before" "$after" "$work/finish.qzdemo" &&
        check stadium_finish "$before" "$after" $stadium_rules
else
    echo "FAIL: korvax-race could not record the stadium race"
    tail -5 "$work/finish-race.err"
    status=1
fi

# The first flag beside the sand track's start straight, close up, one
# second apart at 30 frames a second.  Regions: the flag's cloth; the sky
# and the pines, the sand.
grab sand_flags sandtrack "free:262,8,100,-1.93,0.1,45" "--lock-fps 30" 40 70 &&
    check sand_flags 40 70 changed:265,95,130,100:6 same:0,0,640,40:1 same:0,260,240,100:1

# Rabbit Hill's start tower from behind the gate: its light red before the
# drop, green after it, and the chequered flag waving below it.  Regions:
# the light, the flag, the sky.
grab rabbithill_tower rabbithill "free:360,16,170,0,0.05,40" "--lock-fps 10" 90 160 &&
    check rabbithill_tower 90 160 changed:298,2,40,40:6 changed:300,155,45,35:6 same:100,0,150,40:1
[ "$status" = 0 ] && echo "venue scripts seen running"
exit $status
