#!/usr/bin/env bash
# Builds boardmon and boardsim and runs every test suite: native, then sanitizers, fuzzing,
# Windows under Wine, and the packages. A suite that is missing or not executable is a failure:
# a renamed script must not drop its tests silently.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

suites=(test-sanitizers fuzz test-windows package-check-linux package-check-windows)
for suite in "${suites[@]}"; do
    [ -x "scripts/$suite.sh" ] || { echo "test-all: scripts/$suite.sh is missing or not executable" >&2; exit 1; }
done

echo "== native build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
# CI installs everything: there a missing firmware image or emulator is a failure, not a reason
# to skip their tests (CMake refuses too when CI=true; this also catches a stale build tree).
if [ "${CI:-}" = true ]; then
    for f in build/firmware/board.elf build/firmware/board.hex build/firmware/board-eth.elf \
        build/firmware/board-eth.hex build/boardemu; do
        [ -e "$f" ] || { echo "test-all: $f was not built (scripts/install-deps.sh firmware)" >&2; exit 1; }
    done
fi
# The packages' own checks (label package) come last, once.
ctest --test-dir build --output-on-failure -j"$jobs" -LE package

for suite in test-sanitizers fuzz test-windows; do
    echo "== $suite"
    "scripts/$suite.sh"
done
# package-check-linux.sh and package-check-windows.sh, and the serial bridge's tests.
echo "== packages"
ctest --test-dir build --output-on-failure -j"$jobs" -L package
echo "== all suites passed"
