#!/usr/bin/env bash
# Two settings or builds of a whole run, taken in turn (A B A B ...), each
# into a fresh output tree: the runs, their medians and B / A. For figures
# on a shared machine, where load moves between runs: both sides see the
# same spread of it.
#
#   PAIR_A / PAIR_B   the commands, words split by the shell; the usual
#                     form is "env NAME=value ... /path/to/korvantile"
#   bench/run_pair.sh PACK OUTDIR [RUNS]   (default 7)
#
# e.g. PAIR_A="env KORVANTILE_JOBS=4 build/korvantile"
#      PAIR_B="env KORVANTILE_JOBS=4 KORVANTILE_TEST_FLUSH=off build/korvantile"
set -euo pipefail
pack="$1"
out="$2"
runs="${3:-7}"
[ -n "${PAIR_A:-}" ] && [ -n "${PAIR_B:-}" ] || { echo "run_pair: set PAIR_A and PAIR_B" >&2; exit 1; }
now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); print (NR % 2) ? v[m] : (v[m] + v[m + 1]) / 2 }'; }
# One run of `$1` into a fresh tree; prints its wall time in seconds.
one() {
  rm -rf "$out"
  sync
  local t0 t1
  t0=$(now)
  # shellcheck disable=SC2086
  $1 --indir="$pack" --outdir="$out" >/dev/null
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}
a=()
b=()
for ((i = 0; i < runs; i++)); do
  a+=("$(one "$PAIR_A")")
  b+=("$(one "$PAIR_B")")
done
rm -rf "$out"
ma=$(printf '%s\n' "${a[@]}" | median)
mb=$(printf '%s\n' "${b[@]}" | median)
echo "A runs (s): ${a[*]}"
echo "B runs (s): ${b[*]}"
awk -v a="$ma" -v b="$mb" 'BEGIN { printf "medians: A %.3f s, B %.3f s, B / A = %.3f\n", a, b, b / a }'
