#!/usr/bin/env python3
"""Draws the first rows of a fax TIFF as a PNG picture (for the manual).

    fax-to-png.py FAX.tif OUT.png [ROWS [WIDTH]]

libtiff's tiffcp decodes the fax coding; the decoded bitmap is written as a grey PNG, white
paper and black print, ROWS rows (default 120) and WIDTH dots (default 1728) from the top left.
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib


def read_plain_tiff(path):
    data = open(path, "rb").read()
    assert data[:4] == b"II*\0", "expected a little-endian TIFF"
    (ifd,) = struct.unpack_from("<I", data, 4)
    (count,) = struct.unpack_from("<H", data, ifd)
    tags = {}
    for i in range(count):
        tag, typ, n, value = struct.unpack_from("<HHII", data, ifd + 2 + 12 * i)
        if typ == 3 and n == 1:
            value &= 0xFFFF
        tags[tag] = (typ, n, value)

    def values(tag):
        typ, n, value = tags[tag]
        if n == 1:
            return [value]
        fmt = "<%d%s" % (n, "H" if typ == 3 else "I")
        return list(struct.unpack_from(fmt, data, value))

    width, height = tags[256][2], tags[257][2]
    white_is_zero = tags.get(262, (3, 1, 0))[2] == 0
    strips = b"".join(data[o:o + c] for o, c in zip(values(273), values(279)))
    return width, height, white_is_zero, strips


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    rows = int(sys.argv[3]) if len(sys.argv) > 3 else 120
    with tempfile.TemporaryDirectory() as tmp:
        plain = os.path.join(tmp, "plain.tif")
        subprocess.run(["tiffcp", "-c", "none", sys.argv[1], plain], check=True)
        width, height, white_is_zero, bits = read_plain_tiff(plain)
    out_width = int(sys.argv[4]) if len(sys.argv) > 4 else width
    stride = (width + 7) // 8
    raw = bytearray()
    for y in range(min(rows, height)):
        raw.append(0)  # no filter
        for x in range(out_width):
            bit = bits[y * stride + x // 8] >> (7 - x % 8) & 1
            black = bit if white_is_zero else 1 - bit
            raw.append(0 if black else 255)

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", out_width, min(rows, height), 8, 0, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    open(sys.argv[2], "wb").write(png)


if __name__ == "__main__":
    main()
