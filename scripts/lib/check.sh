# shellcheck shell=bash
# What the package checks share: one line per check, the closing count, the scratch directory,
# the simulated board started on a free port, and the Release tree build-pkg/ built the way the
# Debian package is.
# Sourced by scripts/package-check-*.sh, which set `name` (for the closing line) first.
# shellcheck disable=SC2317  # functions run through check() and the EXIT trap
# shellcheck disable=SC2034,SC2154  # src is for the sourcing script, which sets name
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
src=$PWD
jobs=$(nproc)

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "  ok    $1"; }
fail() { failed=$((failed + 1)); echo "  FAIL  $1"; }
# check DESCRIPTION COMMAND...: the command's exit status decides.
check() {
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}
finish() {
    echo "$name: $passed passed, $failed failed"
    if [ "$failed" -eq 0 ]; then exit 0; fi
    exit 1
}

# require_tools TOOL...: a failed check for each one missing, and the end if any is.
require_tools() {
    local tool
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null; then
            fail "tool $tool is missing (scripts/install-deps.sh installs it)"
        fi
    done
    [ "$failed" -eq 0 ] || finish
}

scratch=$(mktemp -d -t boardmon-pkg.XXXXXX)
sim_pid=
# A half's own clean-up, run first at exit when it defines one.
cleanup_more() { :; }
cleanup() {
    cleanup_more
    if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT

# start_sim BOARDSIM PREFIX ARGS...: starts a simulated board on a free loopback port with ARGS,
# its output in PREFIX.out and PREFIX.err and its exchange log in PREFIX.log. Sets sim_pid, and
# port once it listens (empty if it never does).
start_sim() {
    local boardsim=$1 prefix=$2
    shift 2
    # The file exists before the first look at it: the redirection below happens in the child,
    # which a busy machine may not have run yet, and sed on a missing file would end this script.
    : >"$prefix.out"
    "$boardsim" --listen 127.0.0.1:0 --log "$prefix.log" "$@" >"$prefix.out" 2>"$prefix.err" &
    sim_pid=$!
    port=
    for _ in $(seq 100); do
        port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$prefix.out")
        [ -n "$port" ] && break
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep 0.05
    done
}

# build_pkg_tree TARGET: configures the Release tree build-pkg/ and builds TARGET (`all`, or one) with the flags Debian builds its own packages with (fortify, stack protector, full
# RELRO) and no compiler ident in our objects; ends the check on failure.
build_pkg_tree() {
    local deb_cxxflags deb_ldflags
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    deb_cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS) -fno-ident"
    deb_ldflags=$(dpkg-buildflags --get LDFLAGS)
    cmake -S . -B build-pkg -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DCMAKE_CXX_FLAGS="$deb_cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$deb_ldflags" >"$scratch/configure.log" ||
        { cat "$scratch/configure.log"; fail "configure build-pkg"; finish; }
    cmake --build build-pkg -j"$jobs" --target "$1" >"$scratch/build.log" 2>&1 ||
        { cat "$scratch/build.log"; fail "build build-pkg"; finish; }
}
