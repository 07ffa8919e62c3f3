#!/usr/bin/env bash
# The large-source benchmark: single big textures (4096 x 4096, 8192 x 4096
# and 8192 x 8192, as 32-bit TGA and baseline JPEG, plus 2048 x 2048 as the
# per-pixel reference), each repaired by korvantile alone in a fresh run,
# beside ImageMagick's convert (Lanczos, 4 lobes, tiling edges, one thread)
# and Pillow (Lanczos) resizing the same file to the same target. Prints
# the median wall time and the median peak resident memory of each
# (/usr/bin/time -v), korvantile's time per source pixel, and the ratios.
# ImageMagick runs under the system's resource policy (`convert -list
# resource`; Debian's allows 256 MiB of memory), so on the largest sources
# it keeps its pixel cache on disk: low memory, long times.
#
#   BENCH_RUNS         runs of korvantile and Pillow per source (default 3)
#   BENCH_MAGICK_RUNS  runs of ImageMagick per source           (default 1)
#   BENCH_SIZES        sources, WxH, space-separated
#                      (default "2048x2048 4096x4096 8192x4096 8192x8192")
#   BENCH_DIR          working folder         (default /tmp/korvantile-large)
#   KORVANTILE_EXE     the binary             (default build/korvantile)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
exe="${KORVANTILE_EXE:-$root/build/korvantile}"
runs="${BENCH_RUNS:-3}"
magick_runs="${BENCH_MAGICK_RUNS:-1}"
sizes="${BENCH_SIZES:-2048x2048 4096x4096 8192x4096 8192x8192}"
work="${BENCH_DIR:-/tmp/korvantile-large}"
py=/usr/bin/python3      # Debian's, with python3-pil
helper="$root/bench/large_sources.py"

[ -x "$exe" ] || { echo "large_sources: no binary at $exe (build first)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "large_sources: needs /usr/bin/time (package time)" >&2; exit 1; }
mkdir -p "$work"

median() { sort -g | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); print (NR % 2) ? v[m] : (v[m] + v[m + 1]) / 2 }'; }
# Runs the command under /usr/bin/time -v; prints "seconds peak_kib".
measure() {
  local log="$work/time.log"
  /usr/bin/time -v -o "$log" "$@" >/dev/null 2>"$work/stderr.log" ||
    { echo "large_sources: failed: $*" >&2; cat "$work/stderr.log" >&2; exit 1; }
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
    /Maximum resident set size/ { m = $2 }
    END { print s, m }' "$log"
}
# Medians of "seconds kib" lines: prints "seconds mib".
medians() {
  local lines; lines="$(cat)"
  local s m
  s=$(awk '{ print $1 }' <<<"$lines" | median)
  m=$(awk '{ print $2 }' <<<"$lines" | median)
  awk -v s="$s" -v m="$m" 'BEGIN { printf "%.3f %.0f\n", s, m / 1024 }'
}

export MAGICK_THREAD_LIMIT=1
rows=()
for size in $sizes; do
  w=${size%x*}; h=${size#*x}
  for ext in tga jpg; do
    src_dir="$work/src-$size-$ext"
    src="$src_dir/texture.$ext"
    if [ ! -f "$src" ]; then
      echo "making $src ..." >&2
      mkdir -p "$src_dir"
      "$py" "$helper" make "$src" "$w" "$h"
    fi
    # The target comes from the tool's own read-only report.
    target=$("$exe" --indir="$src_dir" --readonly |
      sed -n 's/^Processing .*\.\.\. [0-9]*x[0-9]* -> \([0-9]*x[0-9]*\)$/\1/p')
    [ -n "$target" ] || { echo "large_sources: $src needs no resize" >&2; exit 1; }
    tw=${target%x*}; th=${target#*x}

    k=$(for ((i = 0; i < runs; i++)); do
          rm -rf "$work/out"
          measure "$exe" --indir="$src_dir" --outdir="$work/out"
        done | medians)
    [ -f "$work/out/texture.$ext" ] || { echo "large_sources: korvantile wrote nothing for $src" >&2; exit 1; }
    p=$(for ((i = 0; i < runs; i++)); do
          measure "$py" "$helper" resize "$src" "$work/pillow.$ext" "$tw" "$th"
        done | medians)
    if [ "$ext" = tga ]; then
      out_opts=(-compress None "tga:$work/magick.tga")
    else
      out_opts=(-quality 100 -sampling-factor 1x1 "jpg:$work/magick.jpg")
    fi
    m=$(for ((i = 0; i < magick_runs; i++)); do
          measure convert -limit thread 1 "$src" -filter Lanczos -define filter:lobes=4 \
            -virtual-pixel tile -resize "${tw}x${th}!" "${out_opts[@]}"
        done | medians)
    rows+=("$size $ext $target $k $p $m")
  done
done

echo
awk 'BEGIN {
  printf "%-10s %-4s %-10s | %21s %9s | %17s | %17s | %8s %8s\n", "source", "kind", "target",
         "korvantile s / MiB", "ns/px", "Pillow s / MiB", "ImageMagick s/MiB", "vs PIL", "vs IM"
}
{
  split($1, d, "x"); px = d[1] * d[2]
  printf "%-10s %-4s %-10s | %10.3f %10d %9.2f | %8.3f %8d | %8.3f %8d | %7.2fx %7.2fx\n",
         $1, $2, $3, $4, $5, $4 * 1e9 / px, $6, $7, $8, $9, $6 / $4, $8 / $4
}' < <(printf '%s\n' "${rows[@]}")
echo "(medians; korvantile and Pillow over $runs runs, ImageMagick over $magick_runs;"
echo " vs PIL / vs IM: the peer's time over korvantile's)"
