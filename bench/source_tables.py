#!/usr/bin/python3
"""Resized JPEGs under --jpeg=source beside the reference encoder: for each
JPEG source, korvantile's output against what cjpeg writes from the very
pixels the tool resampled, given the source's own tables, table slots and
sampling (`cjpeg -qtables -qslots -sample -baseline -optimize`, plus
`-rgb` for an RGB-coded source). Prints per file the bytes of both, their
ratio (goal: at most 1.05), the PSNR of both decoded by djpeg against the
tool's resampled pixels and the difference (goal: at most 0.5 dB below
cjpeg's), and the bytes of today's default output (quality 100) beside the
source's; then the medians.

The tool's pixels come from the same run: each source is also copied under
a .tga name, so the tool decodes it (content decides the format) with the
same decoder, resamples it with the same filter and writes it as an
uncompressed TGA (the output's name decides its format).

  source_tables.py WORKDIR [SOURCE_TREE]

Without a tree it makes one: ImageMagick plasma pictures of the sizes packs
hold (300 x 300 to 1500 x 1100), encoded by cjpeg in the usual forms
(4:2:0 at qualities 75 to 92, 4:2:2, 4:4:4, grey, RGB, restart intervals).
Needs libjpeg-turbo-progs and imagemagick (scripts/install-deps.sh)."""
import math
import os
import shutil
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXE = os.environ.get("KORVANTILE_EXE", os.path.join(ROOT, "build", "korvantile"))

# T.81's zigzag order: the natural index of each stored coefficient.
NATURAL = [0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48,
           41, 34, 27, 20, 13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15,
           23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63]

FORMS = [
    ("420_q85", ["-quality", "85", "-sample", "2x2"], False),
    ("420_q75", ["-quality", "75", "-sample", "2x2"], False),
    ("420_q92", ["-quality", "92", "-sample", "2x2"], False),
    ("422_q80", ["-quality", "80", "-sample", "2x1"], False),
    ("444_q90", ["-quality", "90", "-sample", "1x1"], False),
    ("grey_q80", ["-quality", "80"], True),
    ("rgb_q90", ["-quality", "90", "-rgb"], False),
    ("restart_q85", ["-quality", "85", "-sample", "2x2", "-restart", "2"], False),
]
SIZES = [(300, 300), (800, 600), (1500, 1100), (1000, 700)]


def run(args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, **kw)


def make_tree(tree):
    os.makedirs(tree, exist_ok=True)
    for w, h in SIZES:
        ppm = os.path.join(tree, "plasma_%dx%d.ppm" % (w, h))
        run(["convert", "-size", "%dx%d" % (w, h), "-seed", str(w), "plasma:fractal",
             "-blur", "0x1", ppm])
        for name, options, grey in FORMS:
            src = ppm
            if grey:
                src = ppm[:-4] + ".pgm"
                run(["convert", ppm, "-colorspace", "gray", src])
            out = os.path.join(tree, "%s_%dx%d.jpg" % (name, w, h))
            run(["cjpeg"] + options + ["-outfile", out, src])
        for f in os.listdir(tree):
            if f.endswith((".ppm", ".pgm")):
                os.remove(os.path.join(tree, f))


def jpeg_header(data):
    """The tables (zigzag, by slot) defined before the first scan, and the
    frame's components as (id, h, v, slot)."""
    tables, components, i = {}, [], 2
    while i + 4 <= len(data):
        if data[i] != 0xFF:
            i += 1
            continue
        code = data[i + 1]
        if code in (0xFF, 0x00, 0xD8) or 0xD0 <= code <= 0xD7:
            i += 1
            continue
        length = data[i + 2] << 8 | data[i + 3]
        body = data[i + 4:i + 2 + length]
        if code == 0xDB:
            at = 0
            while at < len(body):
                wide, slot = body[at] >> 4, body[at] & 15
                n = 128 if wide else 64
                vals = body[at + 1:at + 1 + n]
                tables[slot] = [vals[2 * k] << 8 | vals[2 * k + 1] for k in range(64)] if wide \
                    else list(vals)
                at += 1 + n
        elif code in (0xC0, 0xC1, 0xC2):
            for c in range(body[5]):
                cid, hv, slot = body[6 + 3 * c:9 + 3 * c]
                components.append((cid, hv >> 4, hv & 15, slot))
        elif code == 0xDA:
            break
        i += 2 + length
    return tables, components


def read_tga(path):
    """An uncompressed 24/32-bit TGA as packed RGB rows, top first."""
    d = open(path, "rb").read()
    w, h, bits, desc = d[12] | d[13] << 8, d[14] | d[15] << 8, d[16], d[17]
    bpp = bits // 8
    px = d[18 + d[0]:]
    rows = []
    for y in range(h):
        row = px[y * w * bpp:(y + 1) * w * bpp]
        rgb = bytearray()
        for x in range(w):
            b, g, r = row[x * bpp:x * bpp + 3]
            rgb += bytes((r, g, b))
        rows.append(bytes(rgb))
    if not desc & 0x20:
        rows.reverse()
    return w, h, b"".join(rows)


def djpeg_rgb(path):
    """djpeg's decode as packed RGB (grey spread to three channels)."""
    out = subprocess.run(["djpeg", "-pnm", path], check=True, capture_output=True).stdout
    fields, i = [], 0
    while len(fields) < 4:
        while out[i:i + 1].isspace():
            i += 1
        j = i
        while not out[j:j + 1].isspace():
            j += 1
        fields.append(out[i:j])
        i = j
    data = out[i + 1:]
    if fields[0] == b"P5":
        data = bytes(v for v in data for _ in range(3))
    return data


def psnr(a, b, channels):
    step = 3
    total, n = 0.0, 0
    for i in range(0, len(a), step):
        for c in range(channels):
            d = a[i + c] - b[i + c]
            total += d * d
            n += 1
    return 99.0 if total == 0 else 10 * math.log10(255.0 * 255.0 * n / total)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    work = os.path.abspath(sys.argv[1])
    shutil.rmtree(work, ignore_errors=True)
    tree = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else os.path.join(work, "sources")
    if len(sys.argv) <= 2:
        make_tree(tree)
    src, pix = os.path.join(work, "in"), os.path.join(work, "pix")
    kept, plain = os.path.join(work, "kept"), os.path.join(work, "plain")
    os.makedirs(src, exist_ok=True)
    os.makedirs(pix, exist_ok=True)
    names = sorted(f for f in os.listdir(tree) if f.lower().endswith((".jpg", ".jpeg")))
    for f in names:
        shutil.copy(os.path.join(tree, f), os.path.join(src, f))
        shutil.copy(os.path.join(tree, f), os.path.join(pix, f + ".tga"))
    run([EXE, "--indir=" + src, "--outdir=" + kept, "--jpeg=source", "-q"])
    run([EXE, "--indir=" + src, "--outdir=" + plain, "-q"])
    run([EXE, "--indir=" + pix, "--outdir=" + os.path.join(work, "pixout"), "-q"])

    ratios, gaps, growth_kept, growth_plain = [], [], [], []
    print("%-26s %9s %9s %6s %7s %7s %6s %9s %9s" % ("file", "bytes", "cjpeg", "ratio", "dB",
                                                       "cjpeg dB", "gap", "source", "q100"))
    for f in names:
        out = os.path.join(kept, f)
        if not os.path.exists(out):
            continue   # a good size: nothing written
        source = open(os.path.join(src, f), "rb").read()
        tables, comps = jpeg_header(source)
        w, h, pixels = read_tga(os.path.join(work, "pixout", f + ".tga"))
        grey = len(comps) == 1
        ref_in = os.path.join(work, f + (".pgm" if grey else ".ppm"))
        with open(ref_in, "wb") as p:
            p.write(b"%s\n%d %d\n255\n" % (b"P5" if grey else b"P6", w, h))
            p.write(pixels[::3] if grey else pixels)
        qfile = os.path.join(work, f + ".q")
        with open(qfile, "w") as q:
            for _, _, _, slot in comps:
                natural = [0] * 64
                for z in range(64):
                    natural[NATURAL[z]] = tables[slot][z]
                for r in range(8):
                    q.write(" ".join(str(v) for v in natural[8 * r:8 * r + 8]) + "\n")
        options = ["-qtables", qfile, "-qslots", ",".join(str(i) for i in range(len(comps))),
                   "-sample", ",".join("%dx%d" % (c[1], c[2]) for c in comps),
                   "-baseline", "-optimize"]
        if [c[0] for c in comps] == [ord("R"), ord("G"), ord("B")]:
            options.append("-rgb")
        ref = os.path.join(work, f + ".ref.jpg")
        run(["cjpeg"] + options + ["-outfile", ref, ref_in])
        channels = 1 if grey else 3
        ours_db = psnr(djpeg_rgb(out), pixels, channels)
        ref_db = psnr(djpeg_rgb(ref), pixels, channels)
        size, ref_size = os.path.getsize(out), os.path.getsize(ref)
        q100 = os.path.getsize(os.path.join(plain, f))
        ratios.append(size / ref_size)
        gaps.append(ref_db - ours_db)
        growth_kept.append(size / len(source))
        growth_plain.append(q100 / len(source))
        print("%-26s %9d %9d %6.3f %7.2f %7.2f %6.2f %9d %9d" % (f, size, ref_size, size / ref_size,
                                                              ours_db, ref_db, ref_db - ours_db,
                                                              len(source), q100))
    if ratios:
        print("median bytes / cjpeg's: %.3f (max %.3f); median dB below cjpeg's: %.2f (max %.2f)"
              % (statistics.median(ratios), max(ratios), statistics.median(gaps), max(gaps)))
        print("median output / source bytes: %.2f with --jpeg=source, %.2f at quality 100"
              % (statistics.median(growth_kept), statistics.median(growth_plain)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
