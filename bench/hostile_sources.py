#!/usr/bin/env python3
"""Hostile sources: small files that declare big images, built byte by byte
(no encoder involved), for the hostile-source benchmark and the end-to-end
refusal table.

    hostile_sources.py write PATH KIND WIDTH HEIGHT [AC_SCANS]
    hostile_sources.py table DIR      the benchmark's table, one file per row,
                                      and its rows on stdout: name, kind, sides

KIND:
  progressive-grey  SOF2, one component: a DC scan of one bit per block, then
                    AC_SCANS cheap AC scans (end-of-band runs of 32767 blocks)
  baseline-grey     SOF0, one component, every block DC 0 and end of block
  progressive-colour  SOF2, three 1x1 components: an interleaved DC scan, then
                    AC_SCANS cheap AC scans taking the components in turn
  baseline-colour   SOF0, three 1x1 components interleaved, as baseline-grey
  tga               uncompressed 8-bit grey
  tga-rle           run-length 8-bit grey, one value
"""
import struct
import sys


def segment(code, body):
    return bytes([0xFF, code]) + struct.pack(">H", len(body) + 2) + body


class Bits:
    """Entropy-coded bytes: bits most significant first, FF stuffed, the
    last byte padded with ones."""

    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, count):
        for i in range(count - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                if self.acc == 0xFF:
                    self.out.append(0)
                self.acc = 0
                self.n = 0

    def zeros(self, count):
        # Whole zero bytes at once: a DC scan of millions of blocks.
        while self.n and count:
            self.put(0, 1)
            count -= 1
        self.out.extend(bytes(count // 8))
        self.put(0, count % 8)

    def done(self):
        while self.n:
            self.put(1, 1)
        return bytes(self.out)


def cheap_ac_scans(blocks, count, component_of):
    """`count` AC scans of one component each (component_of(i) names the
    i-th one's), every one end-of-band runs of 32767 blocks."""
    out = bytearray()
    runs = (blocks + 32766) // 32767
    for i in range(count):
        out += segment(0xDA, bytes([1, component_of(i), 0x00, 1, 63, 0]))
        bits = Bits()
        for _ in range(runs):
            bits.put(0, 1)
            bits.put(0x3FFF, 14)
        out += bits.done()
    return bytes(out)


def huffman_one_code(table_class_index, symbol):
    # One code of length 1 ("0") for `symbol`.
    return bytes([table_class_index, 1] + [0] * 15 + [symbol])


def jpeg_grey(width, height, progressive, ac_scans=0):
    blocks = ((width + 7) // 8) * ((height + 7) // 8)
    out = bytearray([0xFF, 0xD8])
    out += segment(0xDB, bytes([0]) + bytes([1] * 64))
    sof = bytes([8]) + struct.pack(">HH", height, width) + bytes([1, 1, 0x11, 0])
    out += segment(0xC2 if progressive else 0xC0, sof)
    # DC: "0" is category 0 (difference 0). AC: "0" is end of band 2^14 plus
    # 14 bits in a progressive file, end of block in a sequential one.
    out += segment(0xC4, huffman_one_code(0x00, 0x00) +
                   huffman_one_code(0x10, 0xE0 if progressive else 0x00))
    if progressive:
        out += segment(0xDA, bytes([1, 1, 0x00, 0, 0, 0]))
        bits = Bits()
        bits.zeros(blocks)
        out += bits.done()
        out += cheap_ac_scans(blocks, ac_scans, lambda i: 1)
    else:
        out += segment(0xDA, bytes([1, 1, 0x00, 0, 63, 0]))
        bits = Bits()
        bits.zeros(2 * blocks)
        out += bits.done()
    out += bytes([0xFF, 0xD9])
    return bytes(out)


def jpeg_colour(width, height, progressive, ac_scans=0):
    blocks = ((width + 7) // 8) * ((height + 7) // 8)
    out = bytearray([0xFF, 0xD8])
    out += segment(0xDB, bytes([0]) + bytes([1] * 64))
    sof = bytes([8]) + struct.pack(">HH", height, width) + bytes([3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0])
    out += segment(0xC2 if progressive else 0xC0, sof)
    out += segment(0xC4, huffman_one_code(0x00, 0x00) +
                   huffman_one_code(0x10, 0xE0 if progressive else 0x00))
    if progressive:
        out += segment(0xDA, bytes([3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 0, 0]))
        bits = Bits()
        bits.zeros(3 * blocks)
        out += bits.done()
        out += cheap_ac_scans(blocks, ac_scans, lambda i: 1 + i % 3)
    else:
        out += segment(0xDA, bytes([3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 63, 0]))
        bits = Bits()
        bits.zeros(6 * blocks)
        out += bits.done()
    out += bytes([0xFF, 0xD9])
    return bytes(out)


def tga_grey(width, height, rle):
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 11 if rle else 3, 0, 0, 0, 0, 0,
                         width, height, 8, 0x20)
    if not rle:
        return header + bytes([128]) * (width * height)
    pixels = width * height
    packets = bytearray()
    while pixels:
        n = min(pixels, 128)
        packets += bytes([0x80 | (n - 1), 128])
        pixels -= n
    return header + bytes(packets)


def make(kind, width, height, ac_scans=0):
    if kind == "progressive-grey":
        return jpeg_grey(width, height, True, ac_scans)
    if kind == "baseline-grey":
        return jpeg_grey(width, height, False)
    if kind == "progressive-colour":
        return jpeg_colour(width, height, True, ac_scans)
    if kind == "baseline-colour":
        return jpeg_colour(width, height, False)
    if kind == "tga":
        return tga_grey(width, height, False)
    if kind == "tga-rle":
        return tga_grey(width, height, True)
    raise SystemExit("hostile_sources: unknown kind " + kind)


# The benchmark's table: the attacks (each must be refused at once) and, at
# the largest allowed size, valid images of the same shape (each must cost
# no more than its pixels are worth).
TABLE = [
    ("prog-16384-999ac.jpg", "progressive-grey", 16384, 16384, 999),
    ("prog-8192-999ac.jpg", "progressive-grey", 8192, 8192, 999),
    ("prog-16384-16ac.jpg", "progressive-grey", 16384, 16384, 16),
    ("prog-22000-dc.jpg", "progressive-grey", 22000, 22000, 0),
    ("base-16385x16384.jpg", "baseline-grey", 16385, 16384, 0),
    ("tga-16385x16384.tga", "tga-rle", 16385, 16384, 0),
    ("tga-65535x32767.tga", "tga-rle", 65535, 32767, 0),
    ("prog-colour-16384-46ac.jpg", "progressive-colour", 16384, 16384, 46),
    ("prog-16384-15ac.jpg", "progressive-grey", 16384, 16384, 15),
    ("prog-colour-16384-45ac.jpg", "progressive-colour", 16384, 16384, 45),
    ("prog-16384-dc.jpg", "progressive-grey", 16384, 16384, 0),
    ("base-16384.jpg", "baseline-grey", 16384, 16384, 0),
    ("base-colour-16384.jpg", "baseline-colour", 16384, 16384, 0),
    ("tga-16384.tga", "tga-rle", 16384, 16384, 0),
]


def main(argv):
    if len(argv) >= 6 and argv[1] == "write":
        scans = int(argv[6]) if len(argv) > 6 else 0
        with open(argv[2], "wb") as f:
            f.write(make(argv[3], int(argv[4]), int(argv[5]), scans))
        return 0
    if len(argv) == 3 and argv[1] == "table":
        for name, kind, w, h, scans in TABLE:
            with open(argv[2] + "/" + name, "wb") as f:
                f.write(make(kind, w, h, scans))
            print(name, kind, w, h)
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
