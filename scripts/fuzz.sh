#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ (or
# KORVANTILE_BUILD_DIR) and runs one for the given number of seconds: the
# decoder's (load_image, the default, with a corpus seeded from the
# decoder's test fixtures), the writers' (FUZZ_TARGET=encode: the fast
# writers against stb, byte for byte), the baseline rewrite's
# (FUZZ_TARGET=transcode: the decoder reads the rewrite as it reads the
# source; seeded with the progressive fixtures) or the TGA reader's
# (FUZZ_TARGET=tga: every reader path against stb's loader, byte for byte,
# seeded from the TGA fixtures).
#   scripts/fuzz.sh [seconds] [extra libFuzzer options...]
#   FUZZ_SANITIZERS=address,undefined scripts/fuzz.sh 120
#   FUZZ_TARGET=encode FUZZ_SANITIZERS=address,undefined scripts/fuzz.sh 600
#   FUZZ_TARGET=transcode FUZZ_SANITIZERS=address,undefined scripts/fuzz.sh 600
#   FUZZ_TARGET=tga FUZZ_SANITIZERS=address,undefined scripts/fuzz.sh 600
# FUZZ_BUILD_JOBS sets the build's parallel jobs (default: one per processor).
# The corpus grows in build-fuzz/corpus/<target>; crashes land in
# build-fuzz/crashes/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KORVANTILE_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-60}"
shift || true

CXX=clang++ cmake -S "$root" -B "$build" -DKORVANTILE_FUZZ=ON -DKORVANTILE_TESTS=OFF \
  -DKORVANTILE_FUZZ_SANITIZERS="${FUZZ_SANITIZERS:-address}" >/dev/null
target="${FUZZ_TARGET:-load_image}"
[ "$target" = tga ] && target=tga_read
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-$(nproc)}" --target "${target}_fuzzer"

if [ "$target" = encode ]; then
  corpus="$build/corpus/encode"
  mkdir -p "$corpus" "$build/crashes"
  "$build/fuzz/encode_fuzzer" "$corpus" \
    -max_total_time="$seconds" -max_len=2048 -len_control=0 -timeout=30 -rss_limit_mb=4096 \
    -artifact_prefix="$build/crashes/" -print_final_stats=1 "$@"
  exit 0
fi

if [ "$target" = transcode ]; then
  corpus="$build/corpus/transcode"
  mkdir -p "$corpus" "$build/crashes"
  cp -n "$root"/tests/fixtures/codec/*progressive*.jpg "$corpus"/ 2>/dev/null || true
  "$build/fuzz/transcode_fuzzer" "$corpus" \
    -dict="$root/fuzz/jpeg.dict" \
    -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=4096 \
    -artifact_prefix="$build/crashes/" -print_final_stats=1 "$@"
  exit 0
fi

if [ "$target" = tga_read ]; then
  corpus="$build/corpus/tga_read"
  mkdir -p "$corpus" "$build/crashes"
  cp -n "$root"/tests/fixtures/codec/*.tga "$corpus"/ 2>/dev/null || true
  "$build/fuzz/tga_read_fuzzer" "$corpus" \
    -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=4096 \
    -artifact_prefix="$build/crashes/" -print_final_stats=1 "$@"
  exit 0
fi

corpus="$build/corpus/load_image"
mkdir -p "$corpus" "$build/crashes"
cp -n "$root"/tests/fixtures/codec/*.jpg "$root"/tests/fixtures/codec/*.tga "$corpus"/ 2>/dev/null || true

"$build/fuzz/load_image_fuzzer" "$corpus" \
  -dict="$root/fuzz/jpeg.dict" \
  -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=4096 \
  -artifact_prefix="$build/crashes/" -print_final_stats=1 "$@"
