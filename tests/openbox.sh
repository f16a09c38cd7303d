#!/usr/bin/env bash
# The real program under a window manager (openbox on a virtual X server), in a home of its own:
#   - the main window's outer size and position, frame included;
#   - the titles of its windows as the window manager reads them (_NET_WM_NAME);
#   - a run that opens and closes the file dialog and quits by "&Beenden" writes no file.
# The confirmation and the ending error are shown by fixture_wendrix, on a fixture table of
# processes that do not exist, so no key of this test can end a real process.
# Usage: openbox.sh WENDRIX FIXTURE_WENDRIX
set -u
bin=$(realpath "$1")
fixture=$(realpath "$2")
for tool in xvfb-run xdotool xprop xwininfo openbox dbus-daemon; do
    command -v "$tool" >/dev/null || { echo "$tool missing"; exit 1; }
done
if [ "${3:-}" != --inner ]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$bin" "$fixture" --inner
fi
export LC_ALL=C.UTF-8 # xprop prints titles as UTF-8, not as escapes

tmp=$(mktemp -d)
pids=()
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# Everything the program may write to, fresh and empty; the window manager and the session bus
# keep their own files apart.
dirs=(home config cache data state runtime work)
for d in "${dirs[@]}"; do mkdir -p "$tmp/$d"; done
chmod 700 "$tmp/runtime"
mkdir -p "$tmp/wm" "$tmp/bus"
HOME=$tmp/wm XDG_CONFIG_HOME=$tmp/wm XDG_CACHE_HOME=$tmp/wm XDG_DATA_HOME=$tmp/wm openbox \
    >"$tmp/bus/openbox.log" 2>&1 &
pids+=($!)
# A session bus of the test's own: without one, libdbus would start one and write under ~/.dbus.
dbus-daemon --session --nofork --address="unix:path=$tmp/bus/socket" >/dev/null 2>&1 &
pids+=($!)
# A loaded machine of two cores may take a while: every wait below allows 30 s.
ready=""
for _ in $(seq 300); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' &&
        [ -S "$tmp/bus/socket" ]; then
        ready=yes
        break
    fi
    sleep 0.1
done
[ -n "$ready" ] || { echo "openbox or the session bus did not start"; exit 1; }
run_env=(env -i PATH="$PATH" DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" LANG=C.UTF-8
    HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
    XDG_DATA_HOME="$tmp/data" XDG_STATE_HOME="$tmp/state" XDG_RUNTIME_DIR="$tmp/runtime"
    DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/bus/socket" QT_QPA_PLATFORM=xcb)
# A sanitizer build's settings go through.
for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
    [ -n "${!v:-}" ] && run_env+=("$v=${!v}")
done

title_of() { xprop -id "$1" _NET_WM_NAME 2>/dev/null | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p'; }
titles() {
    local w t
    for w in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
        t=$(title_of "$w")
        [ -n "$t" ] && printf '"%s" ' "$t"
    done
}
# wait_for TITLE: the id of a visible window with exactly that title, within 30 s.
wait_for() {
    local w
    for _ in $(seq 300); do
        for w in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
            [ "$(title_of "$w")" = "$1" ] && { echo "$w"; return 0; }
        done
        sleep 0.1
    done
    return 1
}
# wait_gone ID: the window is no longer shown, within 30 s.
wait_gone() {
    for _ in $(seq 300); do
        xdotool search --onlyvisible --name '' 2>/dev/null | grep -qx "$1" || return 0
        sleep 0.1
    done
    return 1
}
# expect_title TITLE [WHAT]: after a key or click, a window titled TITLE shows.
expect_title() {
    local w
    if w=$(wait_for "$1"); then
        pass "title \"$1\"${2:+ ($2)}"
        echo "$w" >"$tmp/last"
        return 0
    fi
    fail "no window titled \"$1\"${2:+ ($2)}; shown: $(titles)"
    return 1
}
last() { cat "$tmp/last"; }
# outer ID: left, top, width and height of the window with its frame.
outer() {
    local info x y w h l r t b
    info=$(xwininfo -id "$1")
    x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
    y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
    w=$(awk '/^ *Width:/ {print $2}' <<<"$info")
    h=$(awk '/^ *Height:/ {print $2}' <<<"$info")
    read -r l r t b < <(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.* = \([0-9]*\), \([0-9]*\), \([0-9]*\), \([0-9]*\)$/\1 \2 \3 \4/p')
    [ -n "$b" ] || { echo "no frame"; return; }
    echo "$((w + l + r))x$((h + t + b))+$((x - l))+$((y - t))"
}
# click ID X Y: a click at X, Y inside the window's client area.
click() {
    xdotool mousemove --window "$1" "$2" "$3" click 1
}
key() {
    xdotool windowactivate --sync "$1" 2>/dev/null
    shift
    xdotool key --clearmodifiers "$@"
}
shown_count() { xdotool search --onlyvisible --classname '^wendrix$' 2>/dev/null | wc -l; }
# menu ID MENUKEY ENTRYKEY: opens a menu of the window by its accelerator, waits until it shows
# (a popup window of the program's own), then picks an entry by its letter. Tries three times.
menu() {
    local before
    for _ in 1 2 3; do
        before=$(shown_count)
        key "$1" "$2"
        for _ in $(seq 100); do
            if [ "$(shown_count)" -gt "$before" ]; then
                xdotool key --clearmodifiers "$3"
                return 0
            fi
            sleep 0.1
        done
        xdotool key Escape
    done
    return 1
}

# The real program.
(cd "$tmp/work" && exec "${run_env[@]}" "$bin") &
pid=$!
pids+=($pid)
if ! main=$(wait_for Wendrix); then
    echo "no window titled Wendrix; shown: $(titles)"
    exit 1
fi
pass 'title "Wendrix" (main window)'
geometry=""
for _ in $(seq 200); do
    geometry=$(outer "$main")
    [ "$geometry" = "463x508+297+134" ] && break
    sleep 0.1
done
[ "$geometry" = "463x508+297+134" ] && pass "outer geometry $geometry" ||
    fail "outer geometry $geometry, wanted 463x508+297+134"
# The size is fitted once: a size the user gives later stays.
xdotool windowsize "$main" 600 450
sleep 0.5
size=$(xwininfo -id "$main" | awk '/^ *Width:/ {w = $2} /^ *Height:/ {h = $2} END {print w "x" h}')
[ "$size" = "600x450" ] && pass "a later size stays" || fail "size $size after a resize to 600x450"

key "$main" ctrl+n
if expect_title "Ausführen" "run dialog"; then
    run=$(last)
    # Shown is not yet focused: the keys must reach the dialog.
    xdotool windowactivate --sync "$run" 2>/dev/null
    xdotool type --delay 20 zz-nothing-here
    xdotool key Return
    # The box of a failed launch is titled with the text.
    if expect_title "zz-nothing-here" "error box of a failed launch"; then
        box=$(last)
        key "$box" Return
        wait_gone "$box" || fail "error box stays open"
    fi
    # "Durchsuchen..." (243, 115, 89 x 23) opens the file dialog; Esc closes it.
    click "$run" 287 126
    browser=""
    for _ in $(seq 300); do
        for w in $(xdotool search --onlyvisible --classname '^wendrix$' 2>/dev/null); do
            [ "$w" != "$main" ] && [ "$w" != "$run" ] && browser=$w
        done
        [ -n "$browser" ] && break
        sleep 0.1
    done
    if [ -n "$browser" ]; then
        pass "file dialog \"$(title_of "$browser")\" opens"
        key "$browser" Escape
        wait_gone "$browser" || fail "file dialog stays open"
    else
        fail "no file dialog; shown: $(titles)"
    fi
    key "$run" Escape
    wait_gone "$run" || fail "run dialog stays open"
fi

# "&?" then "&Info".
menu "$main" alt+question i || fail 'the menu "&?" does not open'
if expect_title "Info über Wendrix" "about box"; then
    info=$(last)
    key "$info" Escape
    wait_gone "$info" || fail "about box stays open"
fi

# "&Datei", "&Beenden".
menu "$main" alt+d b || fail 'the menu "&Datei" does not open'
for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
    fail "still running after \"&Beenden\""
    kill "$pid"
else
    wait "$pid"
    rc=$?
    [ "$rc" -eq 0 ] && pass "ends by \"&Beenden\"" || fail "exit code $rc"
fi
written=$(cd "$tmp" && find "${dirs[@]}" -mindepth 1)
[ -z "$written" ] && pass "nothing written (${dirs[*]} stay empty)" ||
    fail "files written:"$'\n'"$written"

# The end command's boxes, on the fixture table: select the first row, Umsch+Entf, Ja.
"${run_env[@]}" "$fixture" &
fpid=$!
pids+=($fpid)
if fmain=$(wait_for Wendrix); then
    click "$fmain" 60 85
    key "$fmain" shift+Delete
    if expect_title "Bestätigen" "confirmation"; then
        key "$(last)" Return
        expect_title "Fehler beim Beenden vom Prozess" "ending failed"
        key "$(last)" Return
    fi
else
    fail "fixture_wendrix shows no window titled Wendrix"
fi
kill "$fpid" 2>/dev/null

[ "$failures" -eq 0 ] && exit 0
echo "$failures failed"
exit 1
