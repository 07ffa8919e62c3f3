#!/usr/bin/env bash
# Where a whole run's time goes: records korvantile over the benchmark's
# pack with perf (call graphs through DWARF), several times, and prints the
# median share of each stage: reading the file, decoding, the conversions,
# the passes (contribution lists included), encoding, writing the file, its
# flush (on the flusher thread, beside the worker), and
# the rest (the streamed stages' own scheduling counts with the passes).
# Kernel time is charged to the stage that caused it; page faults
# are also shown on their own, since fresh pages are what a buffer that is
# not reused costs.
#
#   bench/profile_split.sh [RUNS]     (default 3; run bench/whole_run.sh first
#                                      so the pack exists, or set BENCH_DIR)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
exe="${KORVANTILE_EXE:-$root/build/korvantile}"
work="${BENCH_DIR:-/tmp/korvantile-bench}"
runs="${1:-3}"
[ -d "$work/pack" ] || { echo "profile_split: no pack in $work (run bench/whole_run.sh)" >&2; exit 1; }

for ((i = 0; i < runs; i++)); do
  rm -rf "$work/out-profile"
  perf record -q -F 997 --call-graph dwarf,32768 -o "$work/perf-$i.data" \
    "$exe" --indir="$work/pack" --outdir="$work/out-profile" >/dev/null
  perf script -i "$work/perf-$i.data" -F ip,sym 2>/dev/null >"$work/perf-$i.txt"
done

/usr/bin/python3 - "$work" "$runs" <<'PY'
import statistics, sys
work, runs = sys.argv[1], int(sys.argv[2])
# Stage of a sample: the innermost of these frames on its call chain.
STAGES = [
    # A progressive JPEG read first and decoded later goes through
    # decode_held_image, into which the load from memory is inlined.
    ("decode", ("load_image_from_memory", "decode_held_image")),
    ("read file", ("load_image",)),
    # The public entries jump to their forced-path forms, so both are named.
    ("conversions", ("bytes_to_linear", "linear_to_bytes", "bytes_to_linear_on", "linear_to_bytes_on",
                     "bytes_to_straight", "row_has_transparent_texel", "write_hidden_colour_on")),
    ("passes", ("resample_horizontal", "resample_vertical", "resample_horizontal_on",
                "resample_vertical_on", "resample_horizontal_band", "resample_vertical_band",
                "resample_vertical_band_on", "plan_stream", "plan_stream_axes", "stream_stages",
                "stream_run", "stream_run_rows")),
    ("encode", ("stbi_write_tga_to_func", "stbi_write_jpg_to_func", "pack_rgb", "jpeg_encode_fast",
                "tga_encode_fast", "encode_image_on")),
    # The flush runs on the worker's flusher thread, off the worker's path.
    ("flush", ("platform_replace_flush",)),
    ("write file", ("platform_replace_file", "platform_replace_start", "platform_replace_finish")),
    ("release", ("release_image",)),
]
ORDER = [s for s, _ in STAGES] + ["other"]
HZ = 997   # perf record -F
FAULT = ("asm_exc_page_fault", "exc_page_fault")

def split(path):
    counts, faults, total = {}, {}, 0
    chain = []
    def flush():
        nonlocal total
        if not chain:
            return
        syms = [f.split("+")[0] for f in chain]
        stage = "other"
        for s in syms:   # innermost first
            hit = next((name for name, fns in STAGES
                        if s in fns or any(s.startswith(f + " ") for f in fns)), None)
            if hit:
                stage = hit
                break
        counts[stage] = counts.get(stage, 0) + 1
        if any(s in FAULT for s in syms):
            faults[stage] = faults.get(stage, 0) + 1
        total += 1
    for line in open(path, errors="replace"):
        line = line.strip()
        if not line:
            flush()
            chain = []
            continue
        parts = line.split(None, 1)
        if len(parts) == 2:
            chain.append(parts[1])
    flush()
    return ({k: 100.0 * v / total for k, v in counts.items()},
            {k: 100.0 * v / total for k, v in faults.items()},
            {k: 1000.0 * v / HZ for k, v in counts.items()})

shares = [split("%s/perf-%d.txt" % (work, i)) for i in range(runs)]
print("%-12s %8s %14s %9s   (median of %d runs, %% of samples; ms at %d samples a second)"
      % ("stage", "share", "page faults", "ms", runs, HZ))
for stage in ORDER:
    s = statistics.median(r[0].get(stage, 0.0) for r in shares)
    f = statistics.median(r[1].get(stage, 0.0) for r in shares)
    ms = statistics.median(r[2].get(stage, 0.0) for r in shares)
    print("%-12s %7.1f%% %13.1f%% %9.0f" % (stage, s, f, ms))
PY
