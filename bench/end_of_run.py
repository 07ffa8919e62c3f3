#!/usr/bin/env python3
"""The end of a whole run as whoever waits for it sees it: the time from the
moment its last output arrives (standard output into a pipe, flushed only at
the end, so it arrives with the summary) to the moment the wait for the
process returns. That is the run's fixed cost at its end: what the process
does after its last line (freeing, teardown) before it is seen to end.

    bench/end_of_run.py PACK OUTDIR JOBS RUNS EXE [EXE ...]

Each run goes into a fresh OUTDIR; with several binaries they are taken in
turn (A B A B ...). Prints each one's gaps and their median, in ms, and the
median wall time of its runs.
"""
import os, shutil, statistics, subprocess, sys, time

pack, out, jobs, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
exes = sys.argv[5:]
env = dict(os.environ, KORVANTILE_JOBS=jobs)
gaps = {e: [] for e in exes}
walls = {e: [] for e in exes}
for _ in range(runs):
    for exe in exes:
        shutil.rmtree(out, ignore_errors=True)
        t0 = time.monotonic()
        p = subprocess.Popen([exe, "--indir=" + pack, "--outdir=" + out], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        last = t0
        while True:
            chunk = p.stdout.read1(1 << 16)
            if not chunk:
                break
            last = time.monotonic()
        p.wait()
        t1 = time.monotonic()
        if p.returncode != 0:
            sys.exit(f"end_of_run: {exe} exited with {p.returncode}")
        # The end of the pipe comes with the process's end when nothing else
        # holds it, so the gap is measured to the last bytes, not to the EOF.
        gaps[exe].append((t1 - last) * 1000)
        walls[exe].append(t1 - t0)
shutil.rmtree(out, ignore_errors=True)
for exe in exes:
    g = gaps[exe]
    print(f"{exe}: jobs {jobs}, last output to end (ms): "
          + " ".join(f"{x:.1f}" for x in g)
          + f"; median {statistics.median(g):.1f} ms; median wall {statistics.median(walls[exe]):.3f} s")
