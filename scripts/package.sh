#!/usr/bin/env bash
# Makes the packages into dist/ with CPack:
#   korvantile_<version>_amd64.deb                the Linux build in build/
#   korvantile-<version>-linux-x86_64.tar.gz      the same files, unpacked anywhere
#   korvantile-<version>-win64.zip                the static korvantile.exe, cross-built
#                                                 in build-package-windows/, the
#                                                 manual as text and the README
# <version> is the project version plus the revision --version prints.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"

dist="$root/dist"
jobs="$(nproc)"
rm -rf "$dist"
mkdir -p "$dist"

KORVANTILE_BUILD_DIR="$root/build" "$root/scripts/build.sh"
(cd "$root/build" && cpack -B "$dist" >/dev/null)

# Only the tool: the Windows tests build in build-windows/ (test-windows.sh).
win="$root/build-package-windows"
cmake -S "$root" -B "$win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
      -DKORVANTILE_TESTS=OFF >/dev/null
cmake --build "$win" -j "$jobs"
(cd "$win" && cpack -B "$dist" >/dev/null)

rm -rf "$dist/_CPack_Packages"
ls -1 "$dist"
