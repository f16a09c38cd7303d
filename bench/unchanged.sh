#!/usr/bin/env bash
# The main thread's CPU per refresh when nothing in the list changes: the real program, in a PID
# namespace of its own (unshare, as root) with N idle children, on a virtual X server of its own,
# refreshing once a second. Outside a namespace the machine's own processes change every second
# (kernel workers rename themselves as they switch queues), so the list is never unchanged there.
# Nothing is started inside the namespace while it is measured, so no PID is handed out; the
# main thread's run time (schedstat) is read from outside over S seconds, three times.
#   bench/unchanged.sh PROGRAM [N [S]]
set -u
program=$(realpath "$1") n=${2:-1000} seconds=${3:-20}
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null; then
    echo "unchanged refresh: needs root and unshare; skipped"
    exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A free display: the namespace shares the machine's /tmp.
display=200
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done

# Inside the namespace: children, X server, program; then it waits on a FIFO, spawning nothing.
cat >"$work/inside.sh" <<INSIDE
#!/usr/bin/env bash
for i in \$(seq $n); do sleep 1000000 & done
display=:$display
Xvfb \$display -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
sleep 1
DISPLAY=\$display QT_QPA_PLATFORM=xcb WENDRIX_UNCHANGED_PROBE=wendrix-unchanged-$$ "$program" >/dev/null 2>&1 &
mkfifo "$work/hold"
exec 9<>"$work/hold"
read -t $((seconds + 30)) -u 9 _
kill \$(jobs -p) 2>/dev/null
wait 2>/dev/null
INSIDE
chmod +x "$work/inside.sh"

figures=()
for run in 1 2 3; do
    # --kill-child: when it goes, the namespace's first process and so all in it go too.
    unshare -pf --kill-child --mount-proc "$work/inside.sh" &
    outer=$!
    pid=""
    for _ in $(seq 100); do
        pid=$(grep -l "WENDRIX_UNCHANGED_PROBE=wendrix-unchanged-$$" /proc/[0-9]*/environ 2>/dev/null |
            head -n 1 | cut -d/ -f3)
        [ -n "$pid" ] && break
        sleep 0.1
    done
    if [ -z "$pid" ]; then
        echo "unchanged refresh: the program did not start"
        kill "$outer" 2>/dev/null
        exit 1
    fi
    sleep 8 # start-up and the first fill
    read -r t0 _ <"/proc/$pid/task/$pid/schedstat"
    s0=$(date +%s%N)
    sleep "$seconds"
    read -r t1 _ <"/proc/$pid/task/$pid/schedstat"
    s1=$(date +%s%N)
    figures+=("$(awk -v t=$((t1 - t0)) -v s=$((s1 - s0)) 'BEGIN { printf "%.3f", t / s * 1000 }')")
    kill "$outer" 2>/dev/null
    wait "$outer" 2>/dev/null
    rm -f "$work/hold"
    sleep 1
done
sorted=$(printf '%s\n' "${figures[@]}" | sort -g | tr '\n' ' ')
read -r lo mid hi <<<"$sorted"
echo "main thread per unchanged refresh, +$n in a PID namespace of its own, 1 s refresh:" \
    "median $mid ms ($lo-$hi) of 3 runs of $seconds s"
