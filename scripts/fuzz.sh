#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ (or
# KORVANTILE_BUILD_DIR) and runs the load_image fuzzer for the given number
# of seconds, with a corpus seeded from the decoder's test fixtures.
#   scripts/fuzz.sh [seconds] [extra libFuzzer options...]
#   FUZZ_SANITIZERS=address,undefined scripts/fuzz.sh 120
# The corpus grows in build-fuzz/corpus/load_image; crashes land in
# build-fuzz/crashes/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KORVANTILE_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-60}"
shift || true

CXX=clang++ cmake -S "$root" -B "$build" -DKORVANTILE_FUZZ=ON -DKORVANTILE_TESTS=OFF \
  -DKORVANTILE_FUZZ_SANITIZERS="${FUZZ_SANITIZERS:-address}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target load_image_fuzzer

corpus="$build/corpus/load_image"
mkdir -p "$corpus" "$build/crashes"
cp -n "$root"/tests/fixtures/codec/*.jpg "$root"/tests/fixtures/codec/*.tga "$corpus"/ 2>/dev/null || true

"$build/fuzz/load_image_fuzzer" "$corpus" \
  -dict="$root/fuzz/jpeg.dict" \
  -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=4096 \
  -artifact_prefix="$build/crashes/" -print_final_stats=1 "$@"
