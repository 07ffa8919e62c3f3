#!/usr/bin/env bash
# Builds the 64-bit Windows binary with mingw-w64 into build-windows/ and
# tests it under Wine: first the unit tests (cross-built, run by ctest
# through Wine), then the end-to-end cases, whose runner is the native one
# from build/ pointed at korvantile.exe with Windows paths.
#   scripts/test-windows.sh
# Wine runs headless with its own messages off, in a private prefix under
# build-windows/ that the first run creates.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"

build="$root/build-windows"
jobs="$(nproc)"
wine64=/usr/lib/wine/wine64
[ -x "$wine64" ] || wine64="$(command -v wine64)"
start=$SECONDS

export WINEPREFIX="$build/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

# Created before anything runs in it, so the messages of Wine's first start
# never reach a test's standard error.
mkdir -p "$build"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "test-windows: creating the Wine prefix"
  "$wine64" wineboot --init >/dev/null 2>&1 || true
fi

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build" -j "$jobs"
# Under load Wine now and then fails to start a test process at all (the
# test ends after 0.00 s with no output); one rerun of a failed test keeps
# that from failing the suite. The Linux suites are never rerun.
ctest --test-dir "$build" --output-on-failure -j "$jobs" --repeat until-pass:2

KORVANTILE_BUILD_DIR="$root/build" "$root/scripts/build.sh" -DKORVANTILE_TESTS=ON
KORVANTILE_EXE="$build/korvantile.exe" \
KORVANTILE_RUNNER="$wine64" \
KORVANTILE_PATH_STYLE=windows \
  ctest --test-dir "$root/build" -L e2e --output-on-failure -j "$jobs" --repeat until-pass:2

# The status line on Wine's console, which a pseudo-terminal drives.
python3 "$root/tests/e2e/progress_pty_test.py" "$build/korvantile.exe" "$wine64"

# The prefix's server would linger a few seconds after the last program.
"$(dirname "$wine64")/wineserver" -k 2>/dev/null || true
echo "test-windows: done in $((SECONDS - start)) s"
