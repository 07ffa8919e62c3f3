#!/usr/bin/env bash
# Sets everything up and runs the whole test suite: installs the Debian
# packages, builds, and runs every test through CTest.
#   scripts/test.sh              the normal build, in build/, then the packages
#                                (scripts/test-packages.sh)
#   scripts/test.sh --sanitize   the same suite built with ASan and UBSan, in build-sanitize/
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"

build="$root/build"
flags=(-DKORVANTILE_TESTS=ON)   # run-example.sh may have left build/ without them
if [ "${1:-}" = "--sanitize" ]; then
  build="$root/build-sanitize"
  flags+=(-DKORVANTILE_SANITIZE=ON)
fi
KORVANTILE_BUILD_DIR="$build" "$root/scripts/build.sh" "${flags[@]}"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

# The packages, made and tested as a user gets them (from the normal build).
if [ "$build" = "$root/build" ]; then
  "$root/scripts/test-packages.sh"
fi
