#!/usr/bin/env bash
# What a bare Qt Widgets list (bench/bare_list.cpp) costs its main thread per refresh at a 1 s
# timer: with nothing changed, and with the first cell of one visible row given a new text at
# every tick. Each on an X server of its own; the main thread's run time (schedstat) is read
# from outside over S seconds after 4 s of start-up, three runs of each in turns.
#   bench/bare_tick.sh BARE_LIST [S]
set -u
source "$(dirname "${BASH_SOURCE[0]}")/measure.sh"
bare=$(realpath "$1") seconds=${2:-20}
measure() {
    local display
    display=$(free_display 150)
    Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    local x=$!
    sleep 1
    DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$bare" "$@" >/dev/null 2>&1 &
    local pid=$! t0 t1 s0 s1
    sleep 4
    read -r t0 _ <"/proc/$pid/task/$pid/schedstat"
    s0=$(date +%s%N)
    sleep "$seconds"
    read -r t1 _ <"/proc/$pid/task/$pid/schedstat"
    s1=$(date +%s%N)
    kill "$pid" "$x"
    wait "$pid" "$x" 2>/dev/null
    awk -v t=$((t1 - t0)) -v s=$((s1 - s0)) 'BEGIN { printf "%.3f", t / s * 1000 }'
}
idle=() one=()
for run in 1 2 3; do
    idle+=("$(measure --tick)")
    one+=("$(measure --tick 1)")
done
echo "bare Qt list, main thread per 1 s tick, 3 runs of $seconds s each in turns:"
echo "  nothing changed:        $(spread "${idle[@]}")"
echo "  one visible cell new:   $(spread "${one[@]}")"
