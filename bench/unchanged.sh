#!/usr/bin/env bash
# The main thread's CPU per refresh when nothing in the list changes, and when a few visible rows
# change at every refresh: the real program, in a PID namespace of its own (unshare, as root)
# with N idle children, on a virtual X server of its own, refreshing once a second. Outside a
# namespace the machine's own processes change every second (kernel workers rename themselves
# as they switch queues), so the list is never unchanged there, nor changed in a known way.
# Nothing is started inside the namespace while it is measured, so no PID is handed out; the
# main thread's run time (schedstat) is read from outside over S seconds. In the changing case
# K processes started first (so PIDs 2 to K+1, the top rows of the list sorted by PID) rename
# themselves twice a second, so every refresh finds each of them with a new name. Three runs
# of each case, in turns.
#   bench/unchanged.sh PROGRAM [N [S [K]]]
set -u
source "$(dirname "${BASH_SOURCE[0]}")/measure.sh"
program=$(realpath "$1") n=${2:-1000} seconds=${3:-20} k=${4:-5}
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null; then
    echo "unchanged refresh: needs root and unshare; skipped"
    exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Inside the namespace: renamers, children, X server, program; then it waits on a FIFO,
# spawning nothing. Only builtins before the renamers, so that they get the first PIDs.
cat >"$work/inside.sh" <<INSIDE
#!/usr/bin/env bash
renamers=\$1 display=:\$2
exec 8<>"$work/tick" 9<>"$work/hold"
rename() {
    local count=0
    while :; do
        count=\$((count + 1))
        printf 'row%d-%d' "\$1" "\$count" >/proc/self/comm
        read -t 0.5 -u 8 _
    done
}
for ((i = 1; i <= renamers; i++)); do rename \$i & done
for ((i = 0; i < $n; i++)); do sleep 1000000 & done
Xvfb \$display -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
sleep 1
DISPLAY=\$display QT_QPA_PLATFORM=xcb WENDRIX_UNCHANGED_PROBE=wendrix-unchanged-$$ "$program" >/dev/null 2>&1 &
read -t $((seconds + 60)) -u 9 _
kill \$(jobs -p) 2>/dev/null
wait 2>/dev/null
INSIDE
chmod +x "$work/inside.sh"

# The main thread's ms per second with `$1` renamers, or nothing when the program did not start.
measure() {
    # A free display: the namespace shares the machine's /tmp.
    local display
    display=$(free_display 200)
    mkfifo "$work/hold" "$work/tick"
    # --kill-child: when it goes, the namespace's first process and so all in it go too.
    unshare -pf --kill-child --mount-proc "$work/inside.sh" "$1" "$display" >/dev/null 2>&1 &
    local outer=$! pid="" t0 t1 s0 s1
    for _ in $(seq 100); do
        pid=$(grep -l "WENDRIX_UNCHANGED_PROBE=wendrix-unchanged-$$" /proc/[0-9]*/environ 2>/dev/null |
            head -n 1 | cut -d/ -f3)
        [ -n "$pid" ] && break
        sleep 0.1
    done
    if [ -n "$pid" ]; then
        sleep 8 # start-up and the first fill
        read -r t0 _ <"/proc/$pid/task/$pid/schedstat"
        s0=$(date +%s%N)
        sleep "$seconds"
        read -r t1 _ <"/proc/$pid/task/$pid/schedstat"
        s1=$(date +%s%N)
        awk -v t=$((t1 - t0)) -v s=$((s1 - s0)) 'BEGIN { printf "%.3f", t / s * 1000 }'
    fi
    # A line on the FIFO ends the wait inside: it ends its jobs (the X server removes its lock)
    # and itself. unshare does not pass SIGTERM on.
    exec 7<>"$work/hold"
    echo >&7
    exec 7>&-
    wait "$outer" 2>/dev/null
    rm -f "$work/hold" "$work/tick"
    sleep 1
}


unchanged=() changing=()
for run in 1 2 3; do
    for case in unchanged changing; do
        renamers=0
        [ "$case" = changing ] && renamers=$k
        figure=$(measure "$renamers")
        if [ -z "$figure" ]; then
            echo "unchanged refresh: the program did not start"
            exit 1
        fi
        if [ "$case" = unchanged ]; then unchanged+=("$figure"); else changing+=("$figure"); fi
    done
done
echo "main thread per refresh, +$n in a PID namespace of its own, 1 s refresh, 3 runs of" \
    "$seconds s each in turns:"
echo "  nothing changed:             $(spread "${unchanged[@]}")"
echo "  $k top rows renamed each time: $(spread "${changing[@]}")"
