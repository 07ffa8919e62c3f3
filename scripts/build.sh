#!/usr/bin/env bash
# Configures and builds korvantile into build/ (or the directory given as
# KORVANTILE_BUILD_DIR). Extra arguments go to cmake's configure step.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KORVANTILE_BUILD_DIR:-$root/build}"
# Quiet but for the stb versions found (the decoder's checks name the one
# they were written against); warnings and errors still show.
cmake -S "$root" -B "$build" "$@" | { grep -E '^-- stb_image(_write)?: ' || true; }
cmake --build "$build" -j "$(nproc)"
