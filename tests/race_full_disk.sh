#!/bin/sh
# korvax-race under a file-size limit: the recording fails, which the
# program says on standard error and in its exit status, instead of dying
# of SIGXFSZ without a word.   usage: race_full_disk.sh KORVAX_RACE SCRATCH
race="$1"
home="$2/race-full-disk"
rm -rf "$home" && mkdir -p "$home" || exit 1
err=$( (ulimit -f 24 && XDG_DATA_HOME="$home" "$race" --track flatland --robots 2 --laps 1 --seed 1 \
        --record "$home/out.qzdemo" 2>&1 >/dev/null) )
status=$?
printf '%s\n' "$err"
if [ "$status" -eq 0 ] || [ "$status" -ge 128 ]; then
    echo "race_full_disk: exit status $status, wanted a failure of its own (1)"
    exit 1
fi
printf '%s\n' "$err" | grep -q "^Can't write demo .*/out.qzdemo: File too large - recording stops$" || {
    echo "race_full_disk: the failed write was not said on standard error"
    exit 1
}
# What was recorded up to the failed write is kept, under the name asked for.
head -c 5 "$home/out.qzdemo" | grep -q "^QZ06 " || {
    echo "race_full_disk: out.qzdemo does not hold the recording up to the failed write"
    exit 1
}
