#!/usr/bin/env bash
# Renders the title screen, then rabbithill from fixed cameras in a virtual X server at
# 640x360 with --lock-fps 30 and compares one frame of each with the
# reference pictures in tests/reference/: the start straight from the chase
# camera behind the gate, a track camera over the jumps, the rider's view at
# the gate, the whole track from above, the rider's view in the whoops, a
# track camera on a jump, a close-up of the bike and rider
# and the rider's view with the HUD; ten riders at the gate played from a
# demo and raced against as ghosts, the final results of a short flatland race, and the
# stadium and the sand track from the chase camera and a track camera.  A blank, garbled or groundless
# frame is far outside the tolerance; small driver differences are inside.
# Usage: render.game.sh <game executable> <cmake tree>
# With RENDER_REFERENCE_UPDATE=1 the frames become the new references.
set -u
game="$1"
here="$(cd "$(dirname "$0")" && pwd)"
work=$(mktemp -d "${TMPDIR:-/tmp}/korvax-render.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0

shoot() {  # name view frame [extra settings lines [regions held closer [game options...]]]
    # The reference picture is tests/reference/<name>.png, or <$REF>.png.
    # SIZE=WxH sets the window (640x360); CROP=X,Y,W,H keeps that part of
    # the frame.
    local name="$1" view="$2" frame="$3" home="$work/home-$1" ref="${REF:-$1}" size="${SIZE:-640x360}"
    mkdir -p "$home/Korvax"
    printf "spy=1\n${4:-}" > "$home/Korvax/config"
    XDG_DATA_HOME="$home" KORVAX_VIEW="$view" timeout 120 xvfb-run -a -s "-screen 0 ${size}x24" \
        "$game" ${PACE:---lock-fps 30} --width "${size%x*}" --height "${size#*x}" --record-video "${@:6}" \
        2> "$work/$name.err" | python3 "$here/render_grab.py" "$frame" "$work/$name.ppm" ${CROP:-}
    if [ ! -s "$work/$name.ppm" ]; then
        echo "FAIL: $name: no frame $frame"
        tail -20 "$home/Korvax/lastlog.txt" 2>/dev/null
        status=1
        return
    fi
    if [ "${RENDER_REFERENCE_UPDATE:-0}" = 1 ]; then
        [ "$ref" = "$name" ] || return 0
        convert "$work/$name.ppm" "PNG24:$here/reference/$name.png" && echo "updated $name"
        return
    fi
    echo "$name:"
    if ! python3 "$here/render_compare.py" "$work/$name.ppm" "$here/reference/$ref.png" ${5:-}; then
        echo "FAIL: $name differs from tests/reference/$ref.png"
        cp "$work/$name.ppm" "${TMPDIR:-/tmp}/korvax-render-$name.ppm" && echo "frame kept as ${TMPDIR:-/tmp}/korvax-render-$name.ppm"
        status=1
    fi
}

# The title screen, shown when the chosen track is not there: the picture
# from our data builder covering the window and the build string.  Regions:
# the name and the build string.
shoot title title 20 "" "100,40,540,120 470,340,640,360" --track no-such-track
shoot chase chase 40
shoot trackcam "camera:3,2.96,-0.05" 40
shoot rider rider 40
shoot map "free:512,420,700,3.14159,-0.9,70" 40
# The rider's view with the bike put ten feet before the whoops on the far
# side of the hill, and track camera 3 held on the double's take-off.
shoot whoops "rider:556.0,618.7,-0.455" 40
shoot jump "camera:3,-1.55,-0.2" 40
# Keycam playback between two keys that both hold the map's camera (its yaw
# and pitch as a rotation) must show the map.
mkdir -p "$work/home-keycam/Korvax/keycam"
printf '512 420 700 -0.900447 0.434966 0.000001 0.000001 70 0\n512 420 700 0.900447 -0.434966 0 0 70 100000\n' \
    > "$work/home-keycam/Korvax/keycam/map"
REF=map shoot keycam "keycam:map" 40
# The player's bike and rider from the side at the gate (it waits at
# (355.6, 2.2, 114.0) facing +x, its left side towards -z), and the rider's
# view with the HUD's lines and gauges (the close-up without the HUD: the
# race banner's fade depends on how many tics loading took).  Regions: the
# rider and the bike;
# the statistics lines, the pit board, the tachometer and gear, the map.
shoot closeup "free:356.4,3.9,101.5,0,-0.05,50" 40 "" "280,55,380,320 200,220,500,320" --hidden-hud
shoot hud rider 40 'draw_time=1\ndraw_speed=1\n' "0,0,60,23 7,272,88,353 500,267,633,353 547,5,633,93"
# Ten robots at the rabbithill gate, from a demo: the first 200 kB of
#   korvax-race --track rabbithill --robots 10 --laps 1 --seed 7 --record F
# (the riders' kits, bikes and rims come from the file's header).  From the
# viewed rider's chase camera along the row, and from in front of the gate
# with all ten.  Regions: the riders.
shoot gate chase 40 "" "240,150,420,360" "$here/reference/gate10.qzdemo"
shoot gatefront "free:335,14,114,1.5708,-0.4,80" 40 "" "300,160,640,260" "$here/reference/gate10.qzdemo"
# Racing against the same demo: the player lines up beside its ten riders,
# who fade as ghosts within 26 ft (the ghost fade distance) of the player:
# from a free camera along the row, number 39 at 0.97 (drawn in the ghosts'
# pass after the billboards), two more at 0.72 and 0.48 (only their chrome:
# the lit parts of a rider fainter than 0.75 are not drawn) and the player
# at the far end.  Regions: the ghosts (a frame without the ghosts' pass is
# 8.7 off with 11 % of the pixels far off).
shoot ghosts "free:335,12,118,1.05,-0.35,40" 40 "playback_mode=Race Against\nghost_fade_distance=26\n" \
    "0,100,380,360" "$here/reference/gate10.qzdemo"
# Tyre-contact labels typed on at the console ("/log e"): the bubble with
# both wheels' numbers over the player's bike at the gate, the starter with
# his 15 second board beyond.  Regions: the bubble; the starter.
KORVAX_CONSOLE="/log e 10" shoot labels "free:356.4,5.5,96,0,-0.05,60" 40 "" "300,45,375,215 110,135,150,200" \
    --erode 1
# A finished race: three robots ride two laps of flatland, from a demo
#   korvax-race --track flatland --robots 3 --laps 2 --seed 1 --record F
# played 100 tics a frame; flatland's track camera shows the final results
# table over the view.  Regions: the table's title and its rows (the text is
# small at this size; a frame without the table is 12.6 off in the title).
PACE=--warp shoot results camera:0 120 "" "0,0,48,8 0,12,140,24" "$here/reference/results3.qzdemo"
# The same table at 1280x720, where its rows are 7 pixels tall: the table's
# corner, held closely over the title, the column titles, each row, the
# total race time and the gap and best-time columns (the table shifted by
# two pixels or missing fails in every region).
PACE=--warp SIZE=1280x720 CROP=0,0,320,80 shoot results720 camera:0 120 "" \
    "0,0,100,14 0,21,280,29 0,29,280,36 0,36,280,43 0,43,280,50 0,57,100,65 125,29,160,50 180,29,240,50" \
    "$here/reference/results3.qzdemo"
# The other venues, each from the chase camera at its gate and from the
# track camera beside its start straight held on the gate: the supercross
# stadium (floor, tuff blocks, stands and crowd, floodlight towers, dusk
# sky) and the sand track (deep sand in the dunes, pines, flags).
shoot stadium_chase chase 40 "" "" --track stadium
shoot stadium_camera "camera:0,-1.74,-0.13" 40 "" "" --track stadium
shoot sand_chase chase 40 "" "" --track sandtrack
shoot sand_camera "camera:0,-1.39,-0.08" 40 "" "" --track sandtrack
exit $status
