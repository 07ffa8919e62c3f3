#!/usr/bin/env bash
# The resampling passes of two builds side by side in one run: the
# micro-benchmark binary of an older commit (BENCH_OLD) and this tree's
# (BENCH_NEW, default build-bench/bench/korvantile_bench), run in turn
# BENCH_ROUNDS times (default 7) so that a busy machine weighs on both
# alike. Prints each case's median time in both and new / old. Only cases
# both binaries have are compared; BENCH_FILTER narrows the cases (a
# benchmark filter matching passes only, default every pass), e.g.
# BENCH_FILTER="^horizontal/.*/lanczos4/".
#
#   bash bench/pass_compare.sh                   (needs BENCH_OLD)
#   BENCH_OLD=/tmp/old/build-bench/bench/korvantile_bench bash bench/pass_compare.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
old="${BENCH_OLD:?BENCH_OLD: the older korvantile_bench binary}"
new="${BENCH_NEW:-$root/build-bench/bench/korvantile_bench}"
rounds="${BENCH_ROUNDS:-7}"
filter="${BENCH_FILTER:-^(horizontal|vertical)[a-z0-9_]*/}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

for ((r = 0; r < rounds; r++)); do
  for side in old new; do
    bin=$old
    [ "$side" = new ] && bin=$new
    "$bin" --benchmark_filter="$filter" --benchmark_min_time=0.2 --benchmark_format=csv 2>/dev/null |
      awk -F, -v side="$side" 'NR > 1 { gsub(/"/, "", $1); sub(/\/real_time$/, "", $1); print side "\t" $1 "\t" $3 }' \
        >>"$out/times.tsv"
  done
done

# Median per side and case, then the table in the new binary's order.
awk -F'\t' '
  { key = $1 SUBSEP $2; n[key]++; v[key, n[key]] = $3; if ($1 == "new" && !seen[$2]++) order[++cases] = $2 }
  function median(key,   i, j, t, m) {
    m = n[key]
    for (i = 1; i <= m; i++) a[i] = v[key, i]
    for (i = 2; i <= m; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
    return (m % 2) ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2
  }
  END {
    printf "%-60s %10s %10s %7s\n", "case (ms, medians)", "old", "new", "new/old"
    for (i = 1; i <= cases; i++) {
      c = order[i]
      if (!((("old") SUBSEP c) in n)) continue
      o = median("old" SUBSEP c); w = median("new" SUBSEP c)
      printf "%-60s %10.3f %10.3f %7.2f\n", c, o, w, w / o
    }
  }' "$out/times.tsv"
