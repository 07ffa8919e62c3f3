#!/usr/bin/env bash
# The hostile-source benchmark: small files that declare big images (the
# table in bench/hostile_sources.py: progressive files of 999 cheap scans,
# frames beyond the side limit, and valid images at the largest allowed
# size for comparison), each repaired alone by korvantile with one job into
# a mirrored tree. Prints per file what the run said (refused: "Failed to
# open"; repaired), the median wall time and peak resident memory
# (/usr/bin/time -v), and both per declared pixel. The goal: a hostile file
# is refused within 0.5 s, or costs at most 40 ns and 12 bytes per declared
# pixel (a valid image costs about 15-20 ns and 4-10 bytes).
#
#   BENCH_RUNS      runs per file (default 3)
#   BENCH_DIR       working folder (default /tmp/korvantile-hostile)
#   KORVANTILE_EXE  the binary     (default build/korvantile)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
exe="${KORVANTILE_EXE:-$root/build/korvantile}"
runs="${BENCH_RUNS:-3}"
work="${BENCH_DIR:-/tmp/korvantile-hostile}"

[ -x "$exe" ] || { echo "hostile_sources: no binary at $exe (build first)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "hostile_sources: needs /usr/bin/time (package time)" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/src"
table="$(python3 "$root/bench/hostile_sources.py" table "$work/src")"

median() { sort -g | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); print (NR % 2) ? v[m] : (v[m] + v[m + 1]) / 2 }'; }

printf '%-24s %8s %-9s %8s %9s %8s %8s\n' file kB verdict seconds peak_MiB ns/px B/px
while read -r name kind w h; do
  dir="$work/one"
  rm -rf "$dir" "$work/out"
  mkdir -p "$dir"
  cp "$work/src/$name" "$dir/"
  lines=""
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/out"
    KORVANTILE_JOBS=1 /usr/bin/time -v -o "$work/time.log" \
      "$exe" --indir="$dir" --outdir="$work/out" >"$work/stdout.log" 2>"$work/stderr.log"
    lines+="$(awk -F': ' '
      /Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
      /Maximum resident set size/ { m = $2 }
      END { print s, m }' "$work/time.log")"$'\n'
  done
  verdict=repaired
  grep -q "^Failed to open" "$work/stderr.log" && verdict=refused
  grep -q "^Not enough memory" "$work/stderr.log" && verdict=no-memory
  s=$(awk 'NF { print $1 }' <<<"$lines" | median)
  m=$(awk 'NF { print $2 }' <<<"$lines" | median)
  kb=$(( $(stat -c %s "$dir/$name") / 1024 ))
  awk -v n="$name" -v kb="$kb" -v v="$verdict" -v s="$s" -v m="$m" -v w="$w" -v h="$h" 'BEGIN {
    px = w * h
    printf "%-24s %8d %-9s %8.3f %9.0f %8.2f %8.2f\n", n, kb, v, s, m / 1024, s * 1e9 / px, m * 1024 / px
  }'
done <<<"$table"
