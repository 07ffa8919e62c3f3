#!/usr/bin/python3
"""Helpers of the large-source benchmark (bench/large_sources.sh), in
Debian's Python with python3-pil.
  make PATH W H           one texture of W x H (smooth colour blobs with a
                          little grain, as the whole-run pack): .tga as
                          32-bit uncompressed TGA, .jpg as baseline JPEG at
                          quality 90.
  resize SRC DST W H      the Pillow peer: one Lanczos resize to W x H,
                          saved as the tool saves it (uncompressed TGA;
                          JPEG at quality 100 without chroma subsampling).
"""
import random
import sys

from PIL import Image

Image.MAX_IMAGE_PIXELS = None


def random_bytes(rng, n):
    # randbytes takes at most 2^31 bits at a time.
    chunk = 1 << 26
    return b"".join(rng.randbytes(min(chunk, n - at)) for at in range(0, n, chunk))


def texture(rng, w, h, mode):
    """The whole-run pack's textures: smooth colour blobs with a little
    grain, and for RGBA some cut-out areas."""
    bands = 4 if mode == "RGBA" else 3
    cw, ch = rng.randint(6, 24), rng.randint(4, 16)
    coarse = Image.frombytes(mode, (cw, ch), rng.randbytes(cw * ch * bands))
    base = coarse.resize((w, h), Image.BICUBIC)
    grain = Image.frombytes(mode, (w, h), random_bytes(rng, w * h * bands))
    img = Image.blend(base, grain, 0.12)
    if mode == "RGBA":
        a = coarse.getchannel("A").point(lambda v: 0 if v < 60 else 255)
        img.putalpha(a.resize((w, h), Image.BILINEAR))
    return img


def make(path, w, h):
    rng = random.Random(w * 100003 + h)
    if path.lower().endswith(".tga"):
        texture(rng, w, h, "RGBA").save(path, compression=None)
    else:
        texture(rng, w, h, "RGB").save(path, quality=90)


def resize(src, dst, w, h):
    with Image.open(src) as img:
        img.load()
        out = img.resize((w, h), Image.LANCZOS)
    if dst.lower().endswith(".tga"):
        out.save(dst, format="TGA", compression=None)
    else:
        if out.mode != "RGB":
            out = out.convert("RGB")
        out.save(dst, format="JPEG", quality=100, subsampling=0)


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    elif len(sys.argv) == 6 and sys.argv[1] == "resize":
        resize(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
