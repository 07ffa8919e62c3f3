#!/usr/bin/python3
"""Resize quality beside the peers, on generated textures: halos at
high-contrast steps, reconstruction after a 3/4 box reduction, and the
angular error of a normal map with a height map in alpha. Runs korvantile
(one binary or two: KORVANTILE_EXE and, for comparison, KORVANTILE_BEFORE),
Pillow's Lanczos and ImageMagick's (4 lobes), and writes side-by-side
crops (each pixel shown 6 x 6) as PNGs into the working folder.

  quality_compare.py WORKDIR

Needs python3-pil and imagemagick (scripts/install-deps.sh)."""
import math
import os
import random
import shutil
import subprocess
import sys

from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXE = os.environ.get("KORVANTILE_EXE", os.path.join(ROOT, "build", "korvantile"))
BEFORE = os.environ.get("KORVANTILE_BEFORE", "")
ZOOM = 6


def korvantile(exe, images, work, env_extra=None):
    """Each (name, image) saved as a TGA, resized by one run; results by name."""
    src, dst = os.path.join(work, "in"), os.path.join(work, "out")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(src)
    for name, img in images:
        img.save(os.path.join(src, name), compression=None)
    env = dict(os.environ, KORVANTILE_JOBS="4")
    env.update(env_extra or {})
    subprocess.run([exe, "--indir=" + src, "--outdir=" + dst], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    return {name: Image.open(os.path.join(dst, name)).convert(img.mode) for name, img in images}


def magick(img, size, work):
    a, b = os.path.join(work, "m_in.png"), os.path.join(work, "m_out.png")
    img.save(a)
    subprocess.run(["convert", a, "-filter", "Lanczos", "-define", "filter:lobes=4",
                    "-resize", "%dx%d!" % size, b], check=True)
    return Image.open(b).convert(img.mode)


def pillow(img, size):
    return img.resize(size, Image.LANCZOS)


def channel(img, c):
    return list(img.getdata(c))


def step(width, height, dark, bright=255):
    img = Image.new("RGB", (width, height), (bright,) * 3)
    img.paste((dark,) * 3, (0, 0, width // 2, height))
    return img


def target(n):
    t = 1
    while t < n:
        t *= 2
    return min(t, 2048)


def sign_corner(seed, size):
    rng = random.Random(seed)
    return rng.randint(10, size[0] // 2), rng.randint(10, size[1] // 2)


def plasma(seed, size, work):
    path = os.path.join(work, "p%d.png" % seed)
    subprocess.run(["convert", "-size", "%dx%d" % size, "-seed", str(seed), "plasma:fractal",
                    "-blur", "0x0.7", path], check=True)
    img = Image.open(path).convert("RGB")
    # High-contrast features: a dark outlined sign and a few thin lines.
    px = img.load()
    x0, y0 = sign_corner(seed, size)
    for y in range(y0, y0 + size[1] // 3):
        for x in range(x0, x0 + size[0] // 3):
            edge = min(x - x0, y - y0, x0 + size[0] // 3 - 1 - x, y0 + size[1] // 3 - 1 - y) < 3
            px[x, y] = (30, 25, 20) if edge else (235, 225, 190)
    return img


def halo_fraction(src, out):
    """Share of output samples more than 16 levels below the darkest source
    sample within reach (the 4 x 4 source samples around its centre)."""
    sw, sh = src.size
    tw, th = out.size
    s = [channel(src, c) for c in range(3)]
    o = [channel(out, c) for c in range(3)]
    bad = total = 0
    for y in range(th):
        cy = (y + 0.5) * sh / th - 0.5
        rows = [(int(math.floor(cy)) + d) % sh for d in (-1, 0, 1, 2)]
        for x in range(tw):
            cx = (x + 0.5) * sw / tw - 0.5
            cols = [(int(math.floor(cx)) + d) % sw for d in (-1, 0, 1, 2)]
            for c in range(3):
                low = min(s[c][r * sw + q] for r in rows for q in cols)
                total += 1
                bad += o[c][y * tw + x] < low - 16
    return bad / total


def psnr(a, b):
    err = 0.0
    n = 0
    for c in range(3):
        for u, v in zip(channel(a, c), channel(b, c)):
            err += (u - v) ** 2
            n += 1
    return 10 * math.log10(255 * 255 / (err / n)) if err else 99.0


def lanczos4(x):
    x = abs(x)
    if x >= 4:
        return 0.0
    if x == 0:
        return 1.0
    return (math.sin(math.pi * x) / (math.pi * x)) * (math.sin(math.pi * x / 4) / (math.pi * x / 4))


def resize_axis(values, n, m):
    """Centred geometry, whole Lanczos 4, wrapped, in double."""
    scale = n / m
    f = max(scale, 1.0)
    out = []
    for i in range(m):
        c = (i + 0.5) * scale - 0.5
        taps = [(j, lanczos4((j - c) / f)) for j in range(math.floor(c - 4 * f), math.ceil(c + 4 * f) + 1)]
        total = sum(w for _, w in taps)
        out.append([sum(w * values[j % n][k] for j, w in taps) / total for k in range(3)])
    return out


def reference_normals(img, size):
    w, h = img.size
    tw, th = size
    px = img.load()
    rows = [resize_axis([[px[x, y][k] / 127.5 - 1 for k in range(3)] for x in range(w)], w, tw) for y in range(h)]
    cols = [resize_axis([rows[y][x] for y in range(h)], h, th) for x in range(tw)]
    out = {}
    for x in range(tw):
        for y in range(th):
            v = cols[x][y]
            n = math.sqrt(sum(t * t for t in v))
            out[x, y] = [t / n for t in v]
    return out


def normal_map(w, h):
    img = Image.new("RGBA", (w, h))
    px = img.load()
    for y in range(h):
        for x in range(w):
            u, v = 2 * math.pi * x / w, 2 * math.pi * y / h
            dx, dy = 0.6 * math.cos(3 * u) * math.cos(2 * v), -1.2 * math.sin(u) * math.sin(4 * v)
            n = math.sqrt(dx * dx + dy * dy + 1)
            height = 0 if 2 * h // 5 <= y < 3 * h // 5 else round(127.5 + 120 * math.sin(u) * math.cos(v))
            px[x, y] = tuple(round((t + 1) * 127.5) for t in (-dx / n, -dy / n, 1 / n)) + (height,)
    return img


def angular_errors(out, ref):
    px = out.load()
    errors = []
    for (x, y), r in ref.items():
        v = [px[x, y][k] / 127.5 - 1 for k in range(3)]
        n = math.sqrt(sum(t * t for t in v))
        if n == 0:
            errors.append(180.0 if False else 90.0)   # no direction at all: count as 90
            continue
        d = sum(v[k] / n * r[k] for k in range(3))
        errors.append(math.degrees(math.acos(max(-1.0, min(1.0, d)))))
    errors.sort()
    return sum(errors) / len(errors), errors[len(errors) * 99 // 100]


def strip(images, box, path):
    """The same crop of each image, side by side, each pixel ZOOM x ZOOM."""
    crops = [img.convert("RGB").crop(box) for img in images]
    w, h = crops[0].size
    sheet = Image.new("RGB", (len(crops) * (w * ZOOM + 4), h * ZOOM), (255, 0, 255))
    for i, c in enumerate(crops):
        sheet.paste(c.resize((w * ZOOM, h * ZOOM), Image.NEAREST), (i * (w * ZOOM + 4), 0))
    sheet.save(path)


def main():
    work = sys.argv[1]
    os.makedirs(work, exist_ok=True)
    tools = [("classic", EXE, {"KORVANTILE_GEOMETRY": "classic"})]
    if BEFORE:
        tools.append(("before", BEFORE, {}))
    tools.append(("new", EXE, {}))
    names = [t[0] for t in tools] + ["Pillow", "ImageMagick"]

    def everyone(images, size_of):
        results = {}
        for label, exe, env in tools:
            results[label] = korvantile(exe, images, os.path.join(work, "run-" + label), env)
        for name, img in images:
            results.setdefault("Pillow", {})[name] = pillow(img, size_of(img))
            results.setdefault("ImageMagick", {})[name] = magick(img, size_of(img), work)
        return results

    # Steps: the lowest level each output reaches (dark level 40, 80, 0).
    print("step edges, lowest output level (dark | 255 across the middle, 4 rows):")
    print("%-14s %s" % ("size", "  ".join("%12s" % n for n in names)))
    sizes = [28, 96, 365, 1280, 4096, 3000]
    for dark in (40, 80, 0):
        images = [("s%d_%d.tga" % (dark, n), step(n, 4, dark)) for n in sizes]
        res = everyone(images, lambda img: (target(img.size[0]), 4))
        for name, img in images:
            lows = ["%12d" % min(channel(res[n][name], 0)) for n in names]
            print("%-14s %s" % ("%d|255 %d" % (dark, img.size[0]), "  ".join(lows)))
        if dark == 40:
            crop_name = "s40_96.tga"
            tall = [img.resize((128, 16), Image.NEAREST) for img in
                    [images[1][1].resize((128, 4), Image.NEAREST)] + [res[n][crop_name] for n in names]]
            strip(tall, (52, 0, 76, 16), os.path.join(work, "crop-step.png"))

    # Textures: halos and reconstruction after a 3/4 box reduction.
    textures = [("t%02d.tga" % i, plasma(i, (256, 256), work)) for i in range(12)]
    reduced = [(n, t.resize((192, 192), Image.BOX)) for n, t in textures]
    res = everyone(reduced, lambda img: (256, 256))
    print("\ntextures 192 -> 256 after a 3/4 box reduction (12 generated):")
    print("%-14s %s" % ("", "  ".join("%12s" % n for n in names)))
    halos = ["%11.3f%%" % (100 * sum(halo_fraction(r, res[n][name]) for name, r in reduced) / len(reduced)) for n in names]
    print("%-14s %s" % ("halo pixels", "  ".join(halos)))
    full = dict(textures)
    dbs = ["%10.2fdB" % (sum(psnr(full[name], res[n][name]) for name, _ in reduced) / len(reduced)) for n in names]
    print("%-14s %s" % ("reconstr.", "  ".join(dbs)))
    x0, y0 = sign_corner(0, (256, 256))
    strip([full["t00.tga"]] + [res[n]["t00.tga"] for n in names], (x0 - 8, y0 - 8, x0 + 24, y0 + 24),
          os.path.join(work, "crop-texture.png"))

    # A sprite: a disc on colour kept under alpha 0, enlarged.
    sprite = Image.new("RGBA", (40, 40), (30, 140, 220, 0))
    sp = sprite.load()
    for y in range(40):
        for x in range(40):
            if (x - 19.5) ** 2 + (y - 19.5) ** 2 <= 144:
                sp[x, y] = (230, 180, 40, 255)
    res = everyone([("sprite.tga", sprite)], lambda img: (64, 64))
    print("\nsprite 40 -> 64, colour under alpha 0 (30, 140, 220): texels of alpha 0 within 2 levels of it")
    for n in names:
        out = res[n]["sprite.tga"]
        zero = [p for p in out.getdata() if p[3] == 0]
        kept = sum(1 for p in zero if max(abs(p[k] - (30, 140, 220)[k]) for k in range(3)) <= 2)
        print("  %-12s %5d of %5d" % (n, kept, len(zero)))
    strip([sprite.resize((64, 64), Image.NEAREST)] + [res[n]["sprite.tga"] for n in names], (0, 16, 32, 48),
          os.path.join(work, "crop-sprite.png"))
    # The same crop with alpha applied over grey, as a game draws it.
    over = []
    for img in [sprite.resize((64, 64), Image.NEAREST)] + [res[n]["sprite.tga"] for n in names]:
        bg = Image.new("RGBA", img.size, (128, 128, 128, 255))
        over.append(Image.alpha_composite(bg, img))
    strip(over, (0, 16, 32, 48), os.path.join(work, "crop-sprite-over-grey.png"))

    # A normal map with height in alpha (a band of height 0), *_norm.tga.
    nm = normal_map(100, 90)
    res = everyone([("rock_norm.tga", nm)], lambda img: (128, 128))
    ref = reference_normals(nm, (128, 128))
    print("\nnormal map 100x90 -> 128x128, height in alpha: angular error against a double reference")
    for n in names:
        mean, p99 = angular_errors(res[n]["rock_norm.tga"], ref)
        print("  %-12s mean %6.2f deg, 99th percentile %6.2f deg" % (n, mean, p99))
    strip([nm.resize((128, 128), Image.NEAREST).convert("RGB")] + [res[n]["rock_norm.tga"].convert("RGB") for n in names],
          (0, 40, 48, 88), os.path.join(work, "crop-normals.png"))


if __name__ == "__main__":
    main()
