#!/usr/bin/env bash
# Reruns beside full runs: over the whole-run benchmark's deterministic pack
# (bench/whole_run_pillow.py make-pack; BENCH_FILES textures), a full run
# with --incremental --copy-unchanged into a fresh output tree, and an
# unchanged rerun over a tree such a run made, in turn (full, rerun, full,
# rerun, ...), so drift of a shared machine falls on both alike. Prints the
# median wall time of each and the rerun's share of the full run, the
# figure that says whether a rerun redoes nothing (the aim: at most 5 %).
#
#   BENCH_FILES  files in the pack          (default 200)
#   BENCH_RUNS   runs of each               (default 7)
#   BENCH_DIR    working folder             (default /tmp/korvantile-bench)
#   KORVANTILE_EXE  the binary              (default build/korvantile)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
exe="${KORVANTILE_EXE:-$root/build/korvantile}"
files="${BENCH_FILES:-200}"
runs="${BENCH_RUNS:-7}"
work="${BENCH_DIR:-/tmp/korvantile-bench}"
pack="$work/pack"
[ -x "$exe" ] || { echo "incremental_run: no binary at $exe (build first)" >&2; exit 1; }
mkdir -p "$work"
if [ ! -f "$work/pack-$files.done" ]; then
  echo "building the pack of $files textures in $pack ..."
  rm -rf "$pack" "$work"/pack-*.done
  /usr/bin/python3 "$root/bench/whole_run_pillow.py" make-pack "$pack" "$files"
  touch "$work/pack-$files.done"
fi

ms() { echo $(( $(date +%s%N) / 1000000 )); }
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
kept="$work/incremental-kept"
rm -rf "$kept"
"$exe" --indir="$pack" --outdir="$kept" --incremental --copy-unchanged -q >/dev/null
full_times=() rerun_times=()
for ((i = 0; i < runs; i++)); do
  fresh="$work/incremental-fresh"
  rm -rf "$fresh"
  sync
  t=$(ms); "$exe" --indir="$pack" --outdir="$fresh" --incremental --copy-unchanged -q >/dev/null
  full_times+=($(( $(ms) - t )))
  t=$(ms); "$exe" --indir="$pack" --outdir="$kept" --incremental --copy-unchanged -q >/dev/null
  rerun_times+=($(( $(ms) - t )))
done
kept_count=$("$exe" --indir="$pack" --outdir="$kept" --incremental --copy-unchanged | grep -c '^Up to date: ' || true)
full=$(printf '%s\n' "${full_times[@]}" | median)
rerun=$(printf '%s\n' "${rerun_times[@]}" | median)
echo "pack: $files files; an unchanged rerun keeps $kept_count outputs"
echo "full run       : median $full ms over $runs runs (${full_times[*]})"
echo "unchanged rerun: median $rerun ms over $runs runs (${rerun_times[*]})"
awk -v r="$rerun" -v f="$full" 'BEGIN { printf "rerun / full   : %.1f %%\n", 100 * r / f }'
