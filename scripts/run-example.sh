#!/usr/bin/env bash
# Sets everything up and runs korvantile on the example tree shipped in
# examples/, repairing it into examples-out/ and leaving examples/ untouched.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh" --run
"$root/scripts/build.sh" -DKORVANTILE_TESTS=OFF
rm -rf "$root/examples-out"
"$root/build/korvantile" --indir="$root/examples" --outdir="$root/examples-out"
