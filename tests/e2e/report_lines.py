#!/usr/bin/env python3
"""Reads a report korvantile wrote and prints, one per line, the console
lines its records imply (in record order), then the summary lines its
counters give and a few plain facts, so an end-to-end test can compare
them with what the run printed.

    report_lines.py <report.json> <separator> [outputs]

With "outputs" it prints instead, per record, "output <path> <bytes>
<output_bytes> <jpeg_tables> <jpeg_fallback>", then the totals line
"totals <outputs> <source_bytes> <output_bytes>".

The file must be strict UTF-8 and strict JSON; anything else exits 2.
"""
import json
import sys


def main():
    path, sep = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        raw = f.read()
    try:
        doc = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as e:
        print("not JSON: %s" % e)
        return 2
    if len(sys.argv) > 3 and sys.argv[3] == "outputs":
        for r in doc["items"]:
            print("output %s %s %s %s %s" % (r["path"], r["bytes"], r["output_bytes"],
                                             r["jpeg_tables"], r["jpeg_fallback"]))
        t = doc["totals"]
        print("totals %d %d %d" % (t["outputs"], t["source_bytes"], t["output_bytes"]))
        return 0
    s = doc["settings"]
    join = lambda root, rel: root + ("" if root.endswith(sep) else sep) + rel
    out = []
    for r in doc["items"]:
        full = join(s["input_directory"], r["path"])
        finding = r["finding"]
        if finding == "bad resolution":
            out.append("Processing %s... %dx%d -> %dx%d" % (full, r["width"], r["height"],
                                                           r["target_width"], r["target_height"]))
        elif finding is not None:
            out.append("Processing %s... %s" % (full, finding))
        if r["outcome"] == "failed" and r["width"] is None:
            out.append("Failed to open %s" % full)
        if r["outcome"] == "written":
            out.append("    Saved to %s" % join(s["output_directory"], r["output"]))
    c = doc["counters"]
    out.append("Bad JPEG files   : %3d" % c["bad_jpeg_files"])
    out.append("Bad resolution   : %3d" % c["bad_resolution"])
    out.append("Bad image formats: %3d" % c["bad_image_formats"])
    out.append("Processing errors: %3d" % c["processing_errors"])
    out.append("exit %d" % doc["exit_code"])
    out.append("examined %d" % doc["files_examined"])
    out.append("signal %s" % doc["stopped_by_signal"])
    out.append("fatal %s" % doc["fatal_error"])
    out.append("jobs %d" % s["jobs"])
    for r in doc["items"]:
        if r["error"] is not None:
            out.append("error %s: %s" % (r["path"], r["error"]))
    for key in ("tool", "version", "revision", "duration_ms", "files_listed"):
        if key not in doc:
            out.append("missing %s" % key)
    sys.stdout.write("".join(line + "\n" for line in out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
