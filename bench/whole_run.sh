#!/usr/bin/env bash
# The whole-run benchmark: builds a deterministic "bad pack" (textures of
# assorted non-power-of-two sizes up to 2500 x 1200, 24/32-bit TGA and
# baseline/progressive JPEG), runs korvantile over it into a fresh output
# tree, and times peers doing the same work. On one thread: korvantile with
# KORVANTILE_JOBS=1 against ImageMagick's convert once per file (Lanczos
# with 4 lobes, tiling edges, the tool's own targets and formats) and
# Pillow's Lanczos resize in one Python process; korvantile is also timed
# with stb's own writers (KORVANTILE_ENCODER=stb), which write the same
# files, to show what the fast writers take off the run, and with stb's own
# TGA loading (KORVANTILE_TGA_READER=stb), for what the TGA reader takes off. On every core:
# korvantile with its default job count against Pillow in a
# multiprocessing.Pool of one process per core; the machine's own bound
# (one single-threaded run per core at once); then korvantile at each job
# count of BENCH_JOBS with its speed-up over one job, that speed-up's share
# of the bound and its peak resident memory. Prints medians of several runs
# and the ratios.
#
#   BENCH_FILES        files in the pack            (default 200)
#   BENCH_RUNS         runs of each timed command   (default 5)
#   BENCH_MAGICK_RUNS  runs of ImageMagick           (default 1; it is slow; 0 skips it)
#   BENCH_JOBS         job counts of the scaling table (default "1 2 4 8 all")
#   BENCH_DIR          working folder                (default /tmp/korvantile-bench)
#   KORVANTILE_EXE     the binary                    (default build/korvantile)
#   BENCH_IN_PLACE     1: also time in-place runs over a copy of the pack,
#                      where every original is flushed before it is
#                      replaced, against the runs into a fresh tree (none is)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
exe="${KORVANTILE_EXE:-$root/build/korvantile}"
files="${BENCH_FILES:-200}"
runs="${BENCH_RUNS:-5}"
magick_runs="${BENCH_MAGICK_RUNS:-1}"
jobs_list="${BENCH_JOBS:-1 2 4 8 all}"
# The processors this run may use (taskset narrows them), as the default
# job count sees them.
cores=$(nproc)
work="${BENCH_DIR:-/tmp/korvantile-bench}"
py=/usr/bin/python3      # Debian's, with python3-pil
helper="$root/bench/whole_run_pillow.py"
pack="$work/pack"

[ -x "$exe" ] || { echo "whole_run: no binary at $exe (build first)" >&2; exit 1; }
mkdir -p "$work"
if [ ! -f "$work/pack-$files.done" ]; then
  echo "building the pack of $files textures in $pack ..."
  rm -rf "$pack" "$work"/pack-*.done
  "$py" "$helper" make-pack "$pack" "$files"
  touch "$work/pack-$files.done"
fi

# The targets come from the tool's own read-only report, so every peer
# resizes to exactly the sizes korvantile chooses.
manifest="$work/manifest.tsv"
"$exe" --indir="$pack" --readonly |
  sed -n 's/^Processing \(.*\)\.\.\. [0-9]*x[0-9]* -> \([0-9]*\)x\([0-9]*\)$/\1\t\2\t\3/p' |
  while IFS=$'\t' read -r src tw th; do
    printf '%s\t%s\t%s\t%s\n' "$src" "${src#"$pack"/}" "$tw" "$th"
  done >"$manifest"
count=$(wc -l <"$manifest")
bytes=$(du -sb "$pack" | cut -f1)
echo "pack: $count textures to resize, $((bytes / 1048576)) MiB on disk"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
# Median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); print (NR % 2) ? v[m] : (v[m] + v[m + 1]) / 2 }'; }
count_outputs() { find "$1" -type f | wc -l; }

# One run of korvantile with KORVANTILE_JOBS=$1 ("" for the default): sets
# run_wall (s) and run_rss (peak resident KiB, from GNU time).
run_korvantile() {
  rm -rf "$work/out-korvantile"
  local t0 t1
  t0=$(now)
  if [ -n "$1" ]; then
    KORVANTILE_JOBS="$1" /usr/bin/time -f %M -o "$work/rss" \
      "$exe" --indir="$pack" --outdir="$work/out-korvantile" >"$work/korvantile.log"
  else
    env -u KORVANTILE_JOBS /usr/bin/time -f %M -o "$work/rss" \
      "$exe" --indir="$pack" --outdir="$work/out-korvantile" >"$work/korvantile.log"
  fi
  t1=$(now)
  run_wall=$(elapsed "$t0" "$t1")
  run_rss=$(tail -n 1 "$work/rss")
  local written
  written=$(count_outputs "$work/out-korvantile")
  [ "$written" -eq "$count" ] || echo "warning: korvantile wrote $written of $count files" >&2
}

korvantile_times=()
for ((i = 0; i < runs; i++)); do
  run_korvantile 1
  korvantile_times+=("$run_wall")
done

# The same run with stb's writers; the files must come out the same.
stb_times=()
for ((i = 0; i < runs; i++)); do
  rm -rf "$work/out-korvantile-stb"
  t0=$(now)
  KORVANTILE_JOBS=1 KORVANTILE_ENCODER=stb "$exe" --indir="$pack" --outdir="$work/out-korvantile-stb" >/dev/null
  t1=$(now)
  stb_times+=("$(elapsed "$t0" "$t1")")
done
diff -r -q "$work/out-korvantile" "$work/out-korvantile-stb" >/dev/null ||
  echo "warning: the fast writers and stb's wrote different files" >&2

# The same run with stb's TGA loading; the files must come out the same.
reader_times=()
for ((i = 0; i < runs; i++)); do
  rm -rf "$work/out-korvantile-stb-reader"
  t0=$(now)
  KORVANTILE_JOBS=1 KORVANTILE_TGA_READER=stb "$exe" --indir="$pack" \
    --outdir="$work/out-korvantile-stb-reader" >/dev/null
  t1=$(now)
  reader_times+=("$(elapsed "$t0" "$t1")")
done
diff -r -q "$work/out-korvantile" "$work/out-korvantile-stb-reader" >/dev/null ||
  echo "warning: the TGA reader and stb's loading gave different files" >&2

# In place, every file replaces an original: its data and its directory
# are flushed to the disk. The copy is made before the clock starts.
inplace_times=()
if [ "${BENCH_IN_PLACE:-0}" = 1 ]; then
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/in-place"
    cp -a "$pack" "$work/in-place"
    sync
    t0=$(now)
    KORVANTILE_JOBS=1 "$exe" --indir="$work/in-place" >"$work/korvantile-in-place.log"
    t1=$(now)
    inplace_times+=("$(elapsed "$t0" "$t1")")
  done
  rm -rf "$work/in-place"
fi

pillow_times=()
for ((i = 0; i < runs; i++)); do
  rm -rf "$work/out-pillow"
  t0=$(now)
  "$py" "$helper" run "$manifest" "$work/out-pillow" >/dev/null
  t1=$(now)
  pillow_times+=("$(elapsed "$t0" "$t1")")
done

magick_times=()
export MAGICK_THREAD_LIMIT=1
[ "$magick_runs" -gt 0 ] || magick_times=(skipped)
for ((i = 0; i < magick_runs; i++)); do
  rm -rf "$work/out-magick"
  t0=$(now)
  while IFS=$'\t' read -r src rel tw th; do
    dst="$work/out-magick/$rel"
    mkdir -p "${dst%/*}"
    case "$dst" in
      *.tga|*.TGA) convert -limit thread 1 "$src" -filter Lanczos -define filter:lobes=4 \
                     -virtual-pixel tile -resize "${tw}x${th}!" -compress None "tga:$dst" ;;
      *)           convert -limit thread 1 "$src" -filter Lanczos -define filter:lobes=4 \
                     -virtual-pixel tile -resize "${tw}x${th}!" -quality 100 \
                     -sampling-factor 1x1 "jpg:$dst" ;;
    esac
  done <"$manifest"
  t1=$(now)
  magick_times+=("$(elapsed "$t0" "$t1")")
done

pool_times=()
for ((i = 0; i < runs; i++)); do
  rm -rf "$work/out-pillow-pool"
  t0=$(now)
  "$py" "$helper" pool "$cores" "$manifest" "$work/out-pillow-pool" >/dev/null
  t1=$(now)
  pool_times+=("$(elapsed "$t0" "$t1")")
done

default_times=()
for ((i = 0; i < runs; i++)); do
  run_korvantile ""
  default_times+=("$run_wall")
done

k=$(printf '%s\n' "${korvantile_times[@]}" | median)
ks=$(printf '%s\n' "${stb_times[@]}" | median)
kr=$(printf '%s\n' "${reader_times[@]}" | median)
p=$(printf '%s\n' "${pillow_times[@]}" | median)
m=$( ((magick_runs > 0)) && printf '%s\n' "${magick_times[@]}" | median || echo 0)
q=$(printf '%s\n' "${pool_times[@]}" | median)
d=$(printf '%s\n' "${default_times[@]}" | median)
echo
echo "One thread:"
echo "korvantile (KORVANTILE_JOBS=1) runs (s): ${korvantile_times[*]}"
echo "  stb writers                  runs (s): ${stb_times[*]}"
echo "  stb TGA loading              runs (s): ${reader_times[*]}"
if [ "${#inplace_times[@]}" -gt 0 ]; then
  qi=$(printf '%s\n' "${inplace_times[@]}" | median)
  echo "in place                       runs (s): ${inplace_times[*]}"
  awk -v n="$count" -v k="$k" -v q="$qi" 'BEGIN {
    printf "in place   : %8.2f files/s  (median %.3f s; %.2f ms a file more than into a fresh tree)\n", n / q, q, (q - k) * 1000 / n
    printf "in place / fresh tree   : %.3f x the time\n", q / k
  }'
fi
echo "Pillow                         runs (s): ${pillow_times[*]}"
echo "ImageMagick                    runs (s): ${magick_times[*]}"
awk -v n="$count" -v k="$k" -v ks="$ks" -v kr="$kr" -v p="$p" -v m="$m" 'BEGIN {
  printf "korvantile : %8.2f files/s  (median %.3f s)\n", n / k, k
  printf "  stb writers: %6.2f files/s  (median %.3f s)\n", n / ks, ks
  printf "  stb TGA loading: %6.2f files/s  (median %.3f s; the reader: %.3f x its time)\n", n / kr, kr, k / kr
  printf "Pillow     : %8.2f files/s  (median %.3f s)\n", n / p, p
  if (m > 0) printf "ImageMagick: %8.2f files/s  (median %.3f s)\n", n / m, m
  if (m > 0) printf "korvantile / ImageMagick: %.2f x\n", m / k
  printf "korvantile / Pillow     : %.2f x\n", p / k
  printf "korvantile time / Pillow time: %.2f (with stb writers %.2f)\n", k / p, ks / p
}'
echo
echo "All $cores cores:"
echo "korvantile (default jobs)      runs (s): ${default_times[*]}"
echo "Pillow pool ($cores processes)   runs (s): ${pool_times[*]}"
awk -v n="$count" -v d="$d" -v q="$q" -v k="$k" 'BEGIN {
  printf "korvantile : %8.2f files/s  (median %.3f s)\n", n / d, d
  printf "Pillow pool: %8.2f files/s  (median %.3f s)\n", n / q, q
  printf "korvantile time / Pillow pool time: %.2f\n", d / q
  printf "korvantile default / one job      : %.2f x faster\n", k / d
}'

# The machine's own bound on any speed-up: the single-threaded run, started
# as one process per core at once, each into its own tree. No pool can beat
# what the machine gives independent processes doing the same work; on a
# machine whose cores share execution units (or a host) this is well below
# the core count.
rm -rf "$work"/out-bound-*
t0=$(now)
for ((c = 0; c < cores; c++)); do
  KORVANTILE_JOBS=1 "$exe" --indir="$pack" --outdir="$work/out-bound-$c" >/dev/null &
done
wait
t1=$(now)
rm -rf "$work"/out-bound-*
bound=$(awk -v c="$cores" -v w="$(elapsed "$t0" "$t1")" -v k="$k" 'BEGIN { print c * k / w }')
awk -v c="$cores" -v w="$(elapsed "$t0" "$t1")" -v k="$k" -v d="$d" -v bound="$bound" 'BEGIN {
  printf "\n%d single-threaded runs at once: %.3f s, so the machine gives %.2f x one run\n", c, w, bound
  printf "korvantile default / that bound: %.2f (its speed-up %.2f x of %.2f x possible)\n", (k / d) / bound, k / d, bound
}'

# The scaling table: median wall time of each job count, its speed-up over
# one job, that speed-up as a share of the machine's bound above, and the
# largest peak resident memory of its runs.
echo
printf '%6s %10s %9s %14s %14s\n' jobs "wall (s)" speed-up "share of bound" "peak RSS (MiB)"
for j in $jobs_list; do
  [ "$j" = all ] && j="$cores"
  walls=()
  peak=0
  for ((i = 0; i < runs; i++)); do
    run_korvantile "$j"
    walls+=("$run_wall")
    ((run_rss > peak)) && peak=$run_rss
  done
  w=$(printf '%s\n' "${walls[@]}" | median)
  awk -v j="$j" -v w="$w" -v k="$k" -v r="$peak" -v bound="$bound" \
    'BEGIN { printf "%6d %10.3f %9.2f %14.2f %14.0f\n", j, w, k / w, k / w / bound, r / 1024 }'
done
