#!/usr/bin/python3
"""Helpers of the whole-run benchmark (bench/whole_run.sh), in Debian's
Python with python3-pil (libjpeg-turbo inside).

  make-pack DIR COUNT     builds the deterministic "bad pack": COUNT textures
                          of non-power-of-two sizes up to 2500 x 1200, as
                          24- and 32-bit TGA and baseline and progressive JPEG.
  run MANIFEST OUTDIR     the Pillow peer: in this one process, resizes every
                          file of MANIFEST (lines "input<TAB>rel<TAB>w<TAB>h")
                          with Lanczos to w x h and saves it in its own format
                          below OUTDIR (uncompressed TGA; JPEG at quality 100
                          without chroma subsampling, as the tool writes them).
  pool N MANIFEST OUTDIR  the same work in a multiprocessing.Pool of N
                          processes, each decoding, resizing and encoding
                          the files it is handed (one at a time, so the
                          shares even out).
"""
import multiprocessing
import os
import random
import sys
import time

from PIL import Image

SEED = 20261222
FOLDERS = ["walls", "floors", "props", "terrain", "sky", "fx", "chars", "ui"]


def power_of_two(v):
    return v > 0 and v & (v - 1) == 0


def texture(rng, w, h, mode):
    """Smooth colour blobs with a little grain: closer to a real texture
    (and to its JPEG cost) than pure noise."""
    bands = 4 if mode == "RGBA" else 3
    cw, ch = rng.randint(6, 24), rng.randint(4, 16)
    coarse = Image.frombytes(mode, (cw, ch), rng.randbytes(cw * ch * bands))
    base = coarse.resize((w, h), Image.BICUBIC)
    grain = Image.frombytes(mode, (w, h), rng.randbytes(w * h * bands))
    img = Image.blend(base, grain, 0.12)
    if mode == "RGBA":
        # Alpha: mostly opaque, some cut-out areas, as on foliage or grilles.
        a = coarse.getchannel("A").point(lambda v: 0 if v < 60 else 255)
        img.putalpha(a.resize((w, h), Image.BILINEAR))
    return img


def make_pack(root, count):
    rng = random.Random(SEED)
    for folder in FOLDERS:
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    for i in range(count):
        while True:
            w, h = rng.randint(64, 2500), rng.randint(64, 1200)
            if not (power_of_two(w) and power_of_two(h)):
                break
        pick = rng.random()
        folder = FOLDERS[i % len(FOLDERS)]
        stem = os.path.join(root, folder, "tex%04d" % i)
        if pick < 0.35:
            texture(rng, w, h, "RGB").save(stem + ".tga", compression=None)
        elif pick < 0.55:
            texture(rng, w, h, "RGBA").save(stem + ".tga", compression=None)
        elif pick < 0.88:
            texture(rng, w, h, "RGB").save(stem + ".jpg", quality=90)
        else:
            texture(rng, w, h, "RGB").save(stem + ".jpg", quality=90, progressive=True)


def repair(line, outdir):
    src, rel, tw, th = line.rstrip("\n").split("\t")
    dst = os.path.join(outdir, rel)
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    with Image.open(src) as img:
        img.load()
        out = img.resize((int(tw), int(th)), Image.LANCZOS)
    if dst.lower().endswith(".tga"):
        out.save(dst, format="TGA", compression=None)
    else:
        if out.mode != "RGB":
            out = out.convert("RGB")
        out.save(dst, format="JPEG", quality=100, subsampling=0)


def run(manifest, outdir):
    start = time.perf_counter()
    n = 0
    with open(manifest) as f:
        for line in f:
            repair(line, outdir)
            n += 1
    print("%d %.3f" % (n, time.perf_counter() - start))


def repair_into(args):
    repair(*args)


def pool(processes, manifest, outdir):
    start = time.perf_counter()
    with open(manifest) as f:
        lines = f.readlines()
    with multiprocessing.Pool(processes) as workers:
        workers.map(repair_into, [(line, outdir) for line in lines], chunksize=1)
    print("%d %.3f" % (len(lines), time.perf_counter() - start))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "make-pack":
        make_pack(sys.argv[2], int(sys.argv[3]))
    elif len(sys.argv) == 4 and sys.argv[1] == "run":
        run(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 5 and sys.argv[1] == "pool":
        pool(int(sys.argv[2]), sys.argv[3], sys.argv[4])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
