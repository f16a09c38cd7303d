#!/usr/bin/env bash
# Starts the built program on a real X server, waits for its window and ends it with Alt+F4.
set -u
bin=$1
if ! command -v xvfb-run >/dev/null || ! command -v xdotool >/dev/null; then
    echo "xvfb-run or xdotool missing"
    exit 1
fi
if [ "${2:-}" != --inner ]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$bin" --inner
fi
QT_QPA_PLATFORM=xcb "$bin" &
pid=$!
win=""
for _ in $(seq 100); do
    win=$(xdotool search --name '^Wendrix$' 2>/dev/null | head -n 1)
    [ -n "$win" ] && break
    sleep 0.1
done
if [ -z "$win" ]; then
    echo "no window titled Wendrix"
    kill "$pid"
    exit 1
fi
sleep 0.5
xdotool windowfocus --sync "$win"
xdotool key alt+F4
for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
    echo "still running after Alt+F4"
    kill "$pid"
    exit 1
fi
wait "$pid"
rc=$?
echo "exit code $rc"
exit "$rc"
