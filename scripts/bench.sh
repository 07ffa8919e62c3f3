#!/usr/bin/env bash
# Builds the micro-benchmarks into build-bench/ (or KORVANTILE_BENCH_DIR) and
# runs them with repetitions: the resampling passes and conversions
# (korvantile_bench), the writers (korvantile_encode_bench), the baseline
# rewrite of progressive JPEGs (korvantile_transcode_bench), the TGA
# reader (korvantile_tga_read_bench), then the pixel checks of
# --data=auto and --edges=auto (korvantile_judge_bench). The full reports
# go to build-bench/bench.txt, encode_bench.txt, transcode_bench.txt,
# tga_read_bench.txt and judge_bench.txt and the medians are printed at
# the end. Extra
# arguments go to every benchmark binary, e.g. --benchmark_filter=jpeg.
# KORVANTILE_BENCH_ONLY=resample, =encode, =transcode, =tga_read or =judge
# runs just one of them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KORVANTILE_BENCH_DIR:-$root/build-bench}"
only="${KORVANTILE_BENCH_ONLY:-}"
cmake -S "$root" -B "$build" -DKORVANTILE_BENCH=ON -DKORVANTILE_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target korvantile_bench korvantile_encode_bench \
  korvantile_transcode_bench korvantile_tga_read_bench korvantile_judge_bench

run() {
  "$build/bench/$1" \
    --benchmark_repetitions="${KORVANTILE_BENCH_REPETITIONS:-7}" \
    --benchmark_report_aggregates_only=true \
    --benchmark_counters_tabular=true \
    "${@:3}" | tee "$build/$2"
}
medians() { grep -E '^Benchmark|_median' "$build/$1" | awk '!(/^Benchmark/ && seen++)'; }
wants() { [ -z "$only" ] || [ "$only" = "$1" ]; }

if wants resample; then
  run korvantile_bench bench.txt "$@"
fi
if wants encode; then
  run korvantile_encode_bench encode_bench.txt "$@"
fi
if wants transcode; then
  run korvantile_transcode_bench transcode_bench.txt "$@"
fi
if wants tga_read; then
  run korvantile_tga_read_bench tga_read_bench.txt "$@"
fi
if wants judge; then
  run korvantile_judge_bench judge_bench.txt "$@"
fi
echo
if wants resample; then
  echo "Medians (x_copy: time as a multiple of a same-size single-thread copy):"
  medians bench.txt
fi
if wants encode; then
  echo "Writer medians (x_stb, x_turbo: stb's and libjpeg-turbo's time over this case's;"
  echo "x_copy: time as a multiple of a copy of the bytes written):"
  medians encode_bench.txt
fi
if wants transcode; then
  echo "Baseline rewrite medians (x_input, x_jpegtran: bytes over the input's and libjpeg's;"
  echo "x_*_time: that way's time over the rewrite's):"
  medians transcode_bench.txt
fi
if wants tga_read; then
  echo "TGA reader medians (x_stb: stb's time over this case's; x_copy: time as a"
  echo "multiple of a copy of the RGBA returned):"
  medians tga_read_bench.txt
fi
if wants judge; then
  echo "Pixel check medians (x_resize: the normal-map test and both axes' seam"
  echo "judge over a streamed resize of the same image):"
  medians judge_bench.txt
fi
