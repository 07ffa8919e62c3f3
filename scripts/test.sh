#!/usr/bin/env bash
# Sets everything up and runs the whole test suite: installs the Debian
# packages, builds, and runs every test through CTest.
#   scripts/test.sh              the normal build, in build/, then the packages
#                                (scripts/test-packages.sh)
#   scripts/test.sh --sanitize   the same suite built with ASan and UBSan, in build-sanitize/
#   scripts/test.sh --tsan       the same suite built with ThreadSanitizer, in build-tsan/
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"

build="$root/build"
flags=(-DKORVANTILE_TESTS=ON)   # run-example.sh may have left build/ without them
if [ "${1:-}" = "--sanitize" ]; then
  build="$root/build-sanitize"
  flags+=(-DKORVANTILE_SANITIZE=ON)
elif [ "${1:-}" = "--tsan" ]; then
  build="$root/build-tsan"
  flags+=(-DKORVANTILE_TSAN=ON)
  # Any race report fails the run it happens in, and so the test. A fatal
  # end exits with the other workers still running, by design, so threads
  # left at exit are not reported.
  export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 exitcode=66 report_thread_leaks=0}"
fi
KORVANTILE_BUILD_DIR="$build" "$root/scripts/build.sh" "${flags[@]}"

# Every group runs whatever an earlier one did; the script fails at the end
# if any of them failed.
failed=()
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || failed+=("the CTest suite in $build")

# The packages, made and tested as a user gets them (from the normal build).
if [ "$build" = "$root/build" ]; then
  "$root/scripts/test-packages.sh" || failed+=("the packages (scripts/test-packages.sh)")
fi

if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "All test groups passed."
