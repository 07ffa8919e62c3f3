#!/usr/bin/env bash
# Builds the micro-benchmarks into build-bench/ (or KORVANTILE_BENCH_DIR) and
# runs them with repetitions; the full report goes to build-bench/bench.txt
# and the medians are printed at the end. Extra arguments go to the
# benchmark binary, e.g. --benchmark_filter=vertical.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KORVANTILE_BENCH_DIR:-$root/build-bench}"
cmake -S "$root" -B "$build" -DKORVANTILE_BENCH=ON -DKORVANTILE_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target korvantile_bench
"$build/bench/korvantile_bench" \
  --benchmark_repetitions="${KORVANTILE_BENCH_REPETITIONS:-7}" \
  --benchmark_report_aggregates_only=true \
  --benchmark_counters_tabular=true \
  "$@" | tee "$build/bench.txt"
echo
echo "Medians (x_copy: time as a multiple of a same-size single-thread copy):"
grep -E '^Benchmark|_median' "$build/bench.txt" | awk '!(/^Benchmark/ && seen++)'
