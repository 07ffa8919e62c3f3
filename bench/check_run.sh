#!/usr/bin/env bash
# The check benchmark: a tree of good 2048 x 1024 baseline JPEGs (one
# noisy photograph-like image made by cjpeg, copied; every copy its own
# file), judged three ways, in turn, run after run: --check (headers only),
# --readonly (every file decoded) and a full run into a fresh output tree
# (decoded too; good files are not written). Prints each mode's median wall
# time (of the whole process, through /usr/bin/time) and peak resident
# memory (/usr/bin/time -v), and the ratio of each
# full read to the check, pair by pair (median). The goal: the check of
# 800 files in at most 0.1 s and 100 MiB, at least 20 times faster than
# --readonly.
#
#   BENCH_FILES     files in the tree (default 800)
#   BENCH_RUNS      runs of each mode  (default 5)
#   BENCH_DIR       working folder     (default /tmp/korvantile-check)
#   KORVANTILE_EXE  the binary         (default build/korvantile)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
exe="${KORVANTILE_EXE:-$root/build/korvantile}"
files="${BENCH_FILES:-800}"
runs="${BENCH_RUNS:-5}"
work="${BENCH_DIR:-/tmp/korvantile-check}"
tree="$work/tree"

[ -x "$exe" ] || { echo "check_run: no binary at $exe (build first)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "check_run: needs /usr/bin/time (package time)" >&2; exit 1; }
command -v cjpeg >/dev/null || { echo "check_run: needs cjpeg (libjpeg-turbo-progs)" >&2; exit 1; }
mkdir -p "$work"
if [ ! -f "$work/tree-$files.done" ]; then
  echo "making $files good JPEGs in $tree ..."
  rm -rf "$tree" "$work"/tree-*.done
  mkdir -p "$tree"
  python3 - "$work/source.ppm" <<'EOF'
import math, random, sys
random.seed(1)
w, h = 2048, 1024
row = bytearray(w * 3)
with open(sys.argv[1], "wb") as f:
    f.write(b"P6 %d %d 255\n" % (w, h))
    for y in range(h):
        for x in range(w):
            n = random.randint(0, 24)
            row[3 * x] = (int(128 + 100 * math.sin(x / 37.0)) + n) & 255
            row[3 * x + 1] = (int(128 + 100 * math.cos(y / 23.0)) + n) & 255
            row[3 * x + 2] = (x ^ y) & 255
        f.write(row)
EOF
  cjpeg -quality 90 -outfile "$work/one.jpg" "$work/source.ppm"
  for ((i = 0; i < files; i++)); do cp "$work/one.jpg" "$tree/t$i.jpg"; done
  touch "$work/tree-$files.done"
fi
bytes=$(du -sb "$tree" | cut -f1)
echo "tree: $files files, $((bytes / 1048576)) MiB; $(nproc) processors"

median() { sort -g | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); print (NR % 2) ? v[m] : (v[m] + v[m + 1]) / 2 }'; }

# One run of a mode: "seconds peak_KiB" of the whole process.
timed() {
  rm -rf "$work/out"
  local t0 t1
  t0=$(date +%s%N)
  /usr/bin/time -v -o "$work/time.log" "$exe" --indir="$tree" "$@" --quiet >"$work/stdout.log" 2>&1 || true
  t1=$(date +%s%N)
  awk -F': ' -v ns=$((t1 - t0)) '
    /Maximum resident set size/ { m = $2 }
    END { print ns / 1e9, m }' "$work/time.log"
}

timed --check >/dev/null   # warm the page cache
: >"$work/rows"
for ((i = 0; i < runs; i++)); do
  c=$(timed --check)
  r=$(timed --readonly)
  f=$(timed --outdir="$work/out")
  echo "$c $r $f" >>"$work/rows"
done
printf '%-11s %9s %9s %12s\n' mode seconds peak_MiB vs_check
for col in 1 3 5; do
  name=$([ $col = 1 ] && echo check || ([ $col = 3 ] && echo readonly || echo full))
  s=$(awk -v c=$col '{ print $c }' "$work/rows" | median)
  m=$(awk -v c=$((col + 1)) '{ print $c }' "$work/rows" | median)
  ratio=$(awk -v c=$col '{ print ($1 > 0 ? $c / $1 : 0) }' "$work/rows" | median)
  awk -v n="$name" -v s="$s" -v m="$m" -v r="$ratio" 'BEGIN { printf "%-11s %9.3f %9.1f %11.1fx\n", n, s, m / 1024, r }'
done
