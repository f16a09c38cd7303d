# Shared set-up for the project's scripts: install what is missing, configure, build.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Debian packages, by what needs them. Building and running Wendrix:
RUN_PACKAGES=(
    cmake make g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev libglib2.0-dev
    qt6-translations-l10n qt6-wayland fonts-dejavu-core
)
# What scripts/test adds: the ICU check of the sanitizer, the X11, window manager and Wayland
# tests, the desktop entry's and metadata's validators, the fuzzers, the package and lintian.
TEST_PACKAGES=(
    libicu-dev
    xvfb xauth xdotool x11-utils openbox dbus-daemon weston
    desktop-file-utils appstream
    clang libclang-rt-14-dev
    dpkg-dev lintian
)
# The benchmark builds the tests' fixtures (ICU), measures htop in tmux on a virtual X server and
# the start-up under openbox, in time and in instructions (valgrind's callgrind).
BENCH_PACKAGES=(libicu-dev xvfb xauth htop tmux openbox valgrind)
SOAK_PACKAGES=(libicu-dev)
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
PACKAGE_PACKAGES=(dpkg-dev)
SCREENSHOT_PACKAGES=(libicu-dev xvfb xauth x11-utils openbox optipng)

# ensure_packages PACKAGE...: installs those not installed, with apt's own progress. Without root
# and without sudo it says what to run as root, and stops.
ensure_packages() {
    local missing=() p
    for p in "$@"; do
        [[ " ${missing[*]} " == *" $p "* ]] && continue
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local command="apt-get update && apt-get install --no-install-recommends ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null; then
            {
                echo "These Debian packages are missing: ${missing[*]}"
                echo "There is no sudo here; as root, run:"
                echo "    $command"
                echo "and then $0 again."
            } >&2
            exit 1
        fi
        sudo=(sudo)
    fi
    echo "Installing ${#missing[@]} Debian packages${sudo:+ with sudo}: ${missing[*]}"
    # -q keeps one line per step (download, unpack, set up) and drops the progress bars.
    if ! "${sudo[@]}" apt-get -q update ||
        ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
            apt-get -q -y install --no-install-recommends "${missing[@]}"; then
        {
            echo "Installing failed. As root, run:"
            echo "    $command"
            echo "and then $0 again."
        } >&2
        exit 1
    fi
}

# One build tree, build/, serves the program alone and everything: each script says which.
RUN_OPTIONS=(-DWENDRIX_TESTS=OFF -DWENDRIX_BENCH=OFF)
ALL_OPTIONS=(-DWENDRIX_TESTS=ON -DWENDRIX_BENCH=ON)

build_jobs() { nproc 2>/dev/null || echo 2; }

# configure_and_build DIR [extra cmake args...]: everything cmake and the compiler say goes to
# standard output. BUILD_TYPE (default RelWithDebInfo) and BUILD_TARGET (default all) choose.
configure_and_build() {
    local dir=$1
    shift
    cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "$@" &&
        cmake --build "$dir" -j "$(build_jobs)" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
}

# build DIR [extra cmake args...]: the same into DIR/build.log. It says one line once there is
# something to compile, nothing when all is up to date, and shows the log when the build fails.
build() {
    local dir=$1 log=$1/build.log
    mkdir -p "$dir"
    : >"$log"
    if ! configure_and_build "$@" 2>&1 | {
        local line said=""
        while IFS= read -r line; do
            printf '%s\n' "$line" >>"$log"
            # A step of make or ninja ("[ 42%] Building ...", "[3/9] Linking ...").
            if [ -z "$said" ] && [[ $line =~ ^\[\ *[0-9/]+%?\]\ (Building|Linking|Generating|Running) ]]; then
                echo "Building in ${dir#"$ROOT"/}/ (log: ${log#"$ROOT"/})" >&2
                said=yes
            fi
        done
    }; then
        cat "$log" >&2
        echo "Build failed; the log is ${log#"$ROOT"/}" >&2
        return 1
    fi
}

# home_changes MARKER: the files in the user's home made or changed since MARKER, leaving out
# this source tree and ccache's cache, which a build may fill.
home_changes() {
    local marker=$1 skip=(-path "$ROOT") dir
    dir=$(ccache --get-config cache_dir 2>/dev/null) && [ -n "$dir" ] && skip+=(-o -path "$dir")
    find "$HOME" -xdev \( "${skip[@]}" \) -prune -o \
        \( -newer "$marker" -o -cnewer "$marker" \) ! -type d -print 2>/dev/null | sort
}

# The libFuzzer targets, built with clang into build-fuzz/ (they need nothing of Qt).
FUZZ_DIR=$ROOT/build-fuzz
FUZZ_TARGETS=(stat cmdline target)
fuzz_build() {
    CC=clang CXX=clang++ BUILD_TARGET=wendrix_fuzzers \
        configure_and_build "$FUZZ_DIR" -DWENDRIX_FUZZ=ON -DWENDRIX_TESTS=OFF -DWENDRIX_BENCH=OFF
}

# fuzz_run NAME SECONDS: runs fuzz_NAME from the committed seeds. New finds go to the build tree
# and an input that breaks a check to build-fuzz/artifacts/.
fuzz_run() {
    local name=$1 seconds=$2
    mkdir -p "$FUZZ_DIR/artifacts" "$FUZZ_DIR/corpus/$name"
    "$FUZZ_DIR/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$FUZZ_DIR/artifacts/${name}-" \
        "$FUZZ_DIR/corpus/$name" "$ROOT/fuzz/corpus/$name"
}
