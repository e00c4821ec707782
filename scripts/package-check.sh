#!/usr/bin/env bash
# Builds the release packages and checks them as a user would meet them: the Debian packages
# (scripts/package-check-linux.sh), then the Windows zip (scripts/package-check-windows.sh,
# skipped without the mingw-w64 cross compiler). CTest runs the same two as package.linux and
# package.windows, with the bridge's tests, under the label package:
#   ctest --test-dir build -L package --output-on-failure
# Exits non-zero when either half fails.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
scripts/package-check-linux.sh || status=1
windows=0
scripts/package-check-windows.sh || windows=$?
if [ "$windows" -ne 0 ] && [ "$windows" -ne 77 ]; then status=1; fi
exit "$status"
