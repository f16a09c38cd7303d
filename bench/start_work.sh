#!/usr/bin/env bash
# The main thread's work from exec to its first painted frame, counted in instructions by
# callgrind (valgrind): a figure of the start that does not spread with the machine's load as its
# time does. Wendrix, the baseline if given, and the bare list of the start-up, each started
# under callgrind on an X server and openbox of this script's own, with a fresh HOME; one start
# of each not counted first (the fontconfig cache of the fresh HOME), then three of each in turns.
# A start counts what the thread did until Qt's first paint of a window has been flushed.
#   bench/start_work.sh WENDRIX BARE_LIST [BASELINE]
set -u
source "$(dirname "${BASH_SOURCE[0]}")/measure.sh"
wendrix=$(realpath "$1") bare=$(realpath "$2") baseline=${3:+$(realpath "$3")}

work=$(mktemp -d) wm=""
display=$(free_display 170)
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
x=$!
trap 'kill $x $wm 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
sleep 1
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache XDG_DATA_HOME=$HOME/.local/share
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
sleep 1

# count PROGRAM: instructions of its main thread up to its first flushed paint, or "-".
count() {
    local out=$work/cg.$RANDOM
    valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$out" \
        --dump-after='QWidgetRepaintManager::paintAndFlush*' "$1" >/dev/null 2>&1 &
    local pid=$! waited=0
    # The first dump's file of thread 1, written in full once its totals are in.
    until grep -qs '^totals:' "$out.1-01" || [ $waited -ge 600 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    sed -n 's/^totals: *//p' "$out.1-01" 2>/dev/null | grep . || echo -
    rm -f "$out"*
}

# mega FIGURE...: "median M (min-max)" in millions.
mega() {
    local lo mid hi
    read -r lo mid hi <<<"$(printf '%s\n' "$@" | sort -g | tr '\n' ' ')"
    awk -v a="$lo" -v b="$mid" -v c="$hi" 'BEGIN { printf "%.1f M (%.1f-%.1f)", b / 1e6, a / 1e6, c / 1e6 }'
}
median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }

programs=("$wendrix" "$bare")
[ -n "$baseline" ] && programs+=("$baseline")
for p in "${programs[@]}"; do count "$p" >/dev/null; done
w=() b=() o=()
for run in 1 2 3; do
    w+=("$(count "$wendrix")")
    b+=("$(count "$bare")")
    [ -n "$baseline" ] && o+=("$(count "$baseline")")
done
echo "start-up work: instructions of the main thread from exec to its first flushed paint"
echo "(callgrind, Xvfb and openbox, 3 starts each in turns after one not counted):"
if [[ " ${w[*]} ${b[*]} ${o[*]} " == *" - "* ]]; then
    echo "  a start was not painted within 60 s: ${w[*]} / ${b[*]} / ${o[*]}"
    exit 1
fi
echo "  wendrix    $(mega "${w[@]}")"
[ -n "$baseline" ] && echo "  baseline   $(mega "${o[@]}")"
echo "  bare list  $(mega "${b[@]}")"
awk -v w="$(median "${w[@]}")" -v b="$(median "${b[@]}")" \
    'BEGIN { printf "  wendrix/bare list: %.2fx\n", w / b }'
if [ -n "$baseline" ]; then
    awk -v o="$(median "${o[@]}")" -v b="$(median "${b[@]}")" \
        'BEGIN { printf "  baseline/bare list: %.2fx\n", o / b }'
fi
