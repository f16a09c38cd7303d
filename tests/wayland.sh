#!/usr/bin/env bash
# Runs Wendrix as a native Wayland client of a headless Weston of its own.
#   wayland.sh test BINARY      a Qt Test: must exit 0
#   wayland.sh program BINARY   the program: must map its window "Wendrix", then is ended by
#                               SIGTERM and must die of that signal
# Either fails on any line on standard error (or Qt message in the test's log) beyond the notes
# below, which Qt prints for what Wayland does not let a program do.
set -u
mode=$1
bin=$2

accepted=(
    # Switching stay-on-top re-shows and activates the main window; activation is the
    # compositor's call, and Qt says so where the compositor offers no xdg-activation.
    'qt\.qpa\.wayland: Wayland does not support QWindow::requestActivate\(\)'
)

if ! command -v weston >/dev/null; then
    echo "weston missing"
    exit 1
fi
runtime=$(mktemp -d)
chmod 700 "$runtime"
weston_pid=""
client_pid=""
cleanup() {
    [ -n "$client_pid" ] && kill "$client_pid" 2>/dev/null
    [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null && wait "$weston_pid" 2>/dev/null
    rm -rf "$runtime"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR=$runtime
socket=wendrix-test
weston --backend=headless-backend.so --socket="$socket" --no-config --idle-time=0 \
    >"$runtime/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 100); do
    [ -S "$runtime/$socket" ] && break
    sleep 0.1
done
if [ ! -S "$runtime/$socket" ]; then
    echo "weston did not start:"
    cat "$runtime/weston.log"
    exit 1
fi

export WAYLAND_DISPLAY=$socket QT_QPA_PLATFORM=wayland
unset DISPLAY
out=$runtime/stdout err=$runtime/stderr
rc=0
case $mode in
test)
    # Qt 6.4's Wayland text input follows the seat's keyboard, and a compositor without input
    # devices has no seat: a text field would crash it. Compose is Qt's own input context.
    QT_IM_MODULE=compose "$bin" >"$out" 2>"$err"
    rc=$?
    # Qt 6.4's Wayland plugin can free a proxy twice when a frame callback races a window
    # going away (fixed upstream in a later Qt): that one abort, inside libwayland, gets one
    # more run. Any other failure stands.
    if [ "$rc" -ne 0 ] && grep -q "wl_proxy_unref: Assertion \`proxy->refcount > 0' failed" "$err"; then
        echo "libwayland's double-free assertion (a known Qt 6.4 race); running once more"
        QT_IM_MODULE=compose "$bin" >"$out" 2>"$err"
        rc=$?
    fi
    cat "$out"
    ;;
program)
    # The protocol trace shows the window being mapped; its lines start with a timestamp.
    WAYLAND_DEBUG=client "$bin" >"$out" 2>"$err" &
    client_pid=$!
    mapped=""
    for _ in $(seq 100); do
        if grep -q 'set_title("Wendrix")' "$err" && grep -q 'ack_configure' "$err" &&
            grep -q 'attach(wl_buffer@' "$err"; then
            mapped=yes
            break
        fi
        kill -0 "$client_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$mapped" ]; then
        echo "no window titled Wendrix was mapped"
        rc=1
    else
        # Let it run a refresh or two before it is ended.
        sleep 1.5
        if ! kill -0 "$client_pid" 2>/dev/null; then
            echo "ended by itself"
            rc=1
        else
            kill -TERM "$client_pid"
        fi
    fi
    wait "$client_pid"
    status=$?
    client_pid=""
    if [ "$rc" -eq 0 ] && [ "$status" -ne $((128 + 15)) ]; then
        echo "exit status $status, not that of SIGTERM"
        rc=1
    fi
    [ "$rc" -eq 0 ] && echo "mapped, ended by SIGTERM"
    ;;
*)
    echo "unknown mode $mode"
    exit 2
    ;;
esac

# Messages: every line on standard error that is no protocol trace, and Qt's messages in the
# test log.
pattern=$(IFS='|'; echo "${accepted[*]}")
unexpected=$( (grep -Ev '^\[ *[0-9]+\.[0-9]+\] ' "$err"; grep -E '^(QWARN|QDEBUG|QINFO|QCRITICAL|QFATAL|QSYSTEM)' "$out") |
    grep -Ev "$pattern")
noted=$( (grep -Ev '^\[ *[0-9]+\.[0-9]+\] ' "$err"; grep -E '^(QWARN|QDEBUG|QINFO|QCRITICAL|QFATAL|QSYSTEM)' "$out") |
    grep -Ec "$pattern")
[ "$noted" -gt 0 ] && echo "$noted accepted note(s) of what Wayland does not support"
if [ -n "$unexpected" ]; then
    echo "unexpected messages:"
    echo "$unexpected"
    rc=1
fi
if [ "$rc" -ne 0 ]; then
    echo "--- weston log"
    tail -n 20 "$runtime/weston.log"
fi
exit "$rc"
