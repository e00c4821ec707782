#!/usr/bin/env bash
# Builds boardmon and boardsim and runs every test suite: native, then each further suite
# that this checkout has (sanitizers, fuzzing, Windows under Wine, packages).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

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
ctest --test-dir build --output-on-failure -j"$jobs"

for suite in test-sanitizers fuzz test-windows package-check; do
    if [ -x "scripts/$suite.sh" ]; then
        echo "== $suite"
        "scripts/$suite.sh"
    fi
done
echo "== all suites passed"
