# Shared set-up for the project's scripts: install what is missing, configure, build.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Debian packages the build, the tests, the benchmarks and the package need.
PACKAGES=(
    cmake make g++ pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev libglib2.0-dev
    clang libclang-rt-14-dev
    libicu-dev
    xvfb xauth xdotool x11-utils htop openbox dbus-daemon optipng tmux
    qt6-wayland weston
    desktop-file-utils fonts-dejavu-core
    dpkg-dev lintian appstream
)

ensure_packages() {
    local missing=()
    local p
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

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

# The libFuzzer targets, built with clang into build-fuzz/ (they need nothing of Qt).
FUZZ_DIR=$ROOT/build-fuzz
FUZZ_TARGETS=(stat cmdline target)
fuzz_build() {
    CC=clang CXX=clang++ BUILD_TARGET=wendrix_fuzzers \
        configure_and_build "$FUZZ_DIR" -DWENDRIX_FUZZ=ON -DWENDRIX_BENCH=OFF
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
