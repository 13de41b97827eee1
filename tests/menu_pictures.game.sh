#!/usr/bin/env bash
# Every menu at 1280x720 over the title picture (no session, so nothing
# moves behind it), one frame each, against tests/reference/menu_*.png: the
# panel, its title, the items and their values.  A missing menu, a garbled
# font or a broken layout is far outside the tolerance.
# Usage: menu_pictures.game.sh <game executable> <cmake tree>
# With RENDER_REFERENCE_UPDATE=1 the frames become the new references.
set -u
game="$1"
here="$(cd "$(dirname "$0")" && pwd)"
work=$(mktemp -d "${TMPDIR:-/tmp}/korvax-menupics.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
# The panel's columns (the title picture beside it is the title test's).
crop=180,0,920,720

shoot() {  # name menu-id [crop]
    local name="$1" home="$work/home-$1" crop="${3:-$crop}"
    mkdir -p "$home/Korvax"
    printf 'video_mode=Windowed\n' > "$home/Korvax/config"
    XDG_DATA_HOME="$home" KORVAX_VIEW=title KORVAX_MENU="$2" timeout 120 xvfb-run -a -s "-screen 0 1280x720x24" \
        "$game" --nosound --lock-fps 30 --width 1280 --height 720 --record-video 2> "$work/$name.err" \
        | python3 "$here/render_grab.py" 5 "$work/$name.ppm" "$crop"
    if [ ! -s "$work/$name.ppm" ]; then
        echo "FAIL: menu $name: no frame"
        status=1
        return
    fi
    if [ "${RENDER_REFERENCE_UPDATE:-0}" = 1 ]; then
        convert "$work/$name.ppm" "PNG24:$here/reference/menu_$name.png" && echo "updated menu_$name"
        return
    fi
    if ! python3 "$here/render_compare.py" "$work/$name.ppm" "$here/reference/menu_$name.png" 0,0,920,360 > "$work/$name.cmp"; then
        cat "$work/$name.cmp"
        echo "FAIL: menu $name differs from tests/reference/menu_$name.png"
        cp "$work/$name.ppm" "${TMPDIR:-/tmp}/korvax-menu-$name.ppm"
        status=1
    fi
}

shoot main 0
shoot newrace 1
shoot chooser 2
shoot playback 3
shoot serieslist 4
shoot series 5
shoot timetrial 6
shoot bike 7
shoot suspension 8
shoot stability 9
shoot controls 10
shoot graphics 11
shoot advanced 12
shoot multiplayer 13
shoot console 16 0,0,920,720  # the console's lines start at the left edge
shoot quit 18
[ "$status" = 0 ] && echo "menu pictures match"
exit $status
