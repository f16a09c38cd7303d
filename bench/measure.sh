# Shared by the shell benchmarks that read a thread's run time from outside.

# free_display FROM: the first X display number from FROM on with no socket and no lock.
free_display() {
    local display=$1
    while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
    echo "$display"
}

# spread FIGURE...: "median M ms (min-max)" of three figures.
spread() {
    local lo mid hi
    read -r lo mid hi <<<"$(printf '%s\n' "$@" | sort -g | tr '\n' ' ')"
    echo "median $mid ms ($lo-$hi)"
}
