#!/usr/bin/env python3
"""Builds the fax fonts and the fax code table that Txt2FaxFile( reads from its font directory.

    make-fax-fonts.py UNIFONT_HEX OUTDIR

From the 16-dot glyphs of unifont (Debian package "unifont", /usr/share/unifont/unifont.hex):
  asc16        256 glyphs 8 x 16, one byte per row, by character code (Latin-1 above 0x7F)
  hzk16        8,836 glyphs 16 x 16, two bytes per row, by GB2312 position ((row-1)*94 + col-1)
  hzk16f       the same glyphs (this system has no second 16-dot face)
  ascfont.24   256 glyphs 12 x 24 (two bytes per row, left aligned), scaled from asc16
  zdn24s.fon   8,836 glyphs 24 x 24 (three bytes per row), scaled from hzk16
  zdn24t.fon   the same glyphs
and huffman.cod, the one-dimensional fax run-length codes as text: one code a line,
"W <run> <bits>" and "B <run> <bits>" for the white and black terminating (0-63) and make-up
(64-1728) codes, and "EOL <bits>". Rows are most significant bit first; a set bit is black.
"""
import os
import sys

# Terminating codes for runs 0-63, then make-up codes for 64, 128, ..., 1728.
WHITE_TERM = """00110101 000111 0111 1000 1011 1100 1110 1111 10011 10100 00111 01000 001000 000011
110100 110101 101010 101011 0100111 0001100 0001000 0010111 0000011 0000100 0101000 0101011
0010011 0100100 0011000 00000010 00000011 00011010 00011011 00010010 00010011 00010100 00010101
00010110 00010111 00101000 00101001 00101010 00101011 00101100 00101101 00000100 00000101
00001010 00001011 01010010 01010011 01010100 01010101 00100100 00100101 01011000 01011001
01011010 01011011 01001010 01001011 00110010 00110011 00110100""".split()
WHITE_MAKEUP = """11011 10010 010111 0110111 00110110 00110111 01100100 01100101 01101000 01100111
011001100 011001101 011010010 011010011 011010100 011010101 011010110 011010111 011011000
011011001 011011010 011011011 010011000 010011001 010011010 011000 010011011""".split()
BLACK_TERM = """0000110111 010 11 10 011 0011 0010 00011 000101 000100 0000100 0000101 0000111
00000100 00000111 000011000 0000010111 0000011000 0000001000 00001100111 00001101000
00001101100 00000110111 00000101000 00000010111 00000011000 000011001010 000011001011
000011001100 000011001101 000001101000 000001101001 000001101010 000001101011 000011010010
000011010011 000011010100 000011010101 000011010110 000011010111 000001101100 000001101101
000011011010 000011011011 000001010100 000001010101 000001010110 000001010111 000001100100
000001100101 000001010010 000001010011 000000100100 000000110111 000000111000 000000100111
000000101000 000001011000 000001011001 000000101011 000000101100 000001011010 000001100110
000001100111""".split()
BLACK_MAKEUP = """0000001111 000011001000 000011001001 000001011011 000000110011 000000110100
000000110101 0000001101100 0000001101101 0000001001010 0000001001011 0000001001100
0000001001101 0000001110010 0000001110011 0000001110100 0000001110101 0000001110110
0000001110111 0000001010010 0000001010011 0000001010100 0000001010101 0000001011010
0000001011011 0000001100100 0000001100101""".split()
EOL = "000000000001"


def check_prefix_free(codes, colour):
    ordered = sorted(codes)
    for a, b in zip(ordered, ordered[1:]):
        if b.startswith(a):
            sys.exit(f"{colour} codes {a} and {b}: one is a prefix of the other")


def write_codes(path):
    assert len(WHITE_TERM) == 64 and len(BLACK_TERM) == 64
    assert len(WHITE_MAKEUP) == 27 and len(BLACK_MAKEUP) == 27
    check_prefix_free(WHITE_TERM + WHITE_MAKEUP + [EOL], "white")
    check_prefix_free(BLACK_TERM + BLACK_MAKEUP + [EOL], "black")
    with open(path, "w") as f:
        for colour, term, makeup in (("W", WHITE_TERM, WHITE_MAKEUP),
                                     ("B", BLACK_TERM, BLACK_MAKEUP)):
            for run, bits in enumerate(term):
                f.write(f"{colour} {run} {bits}\n")
            for i, bits in enumerate(makeup):
                f.write(f"{colour} {(i + 1) * 64} {bits}\n")
        f.write(f"EOL {EOL}\n")


def read_unifont(path):
    glyphs = {}
    with open(path) as f:
        for line in f:
            code, _, bits = line.strip().partition(":")
            if code and bits:
                glyphs[int(code, 16)] = bits
    return glyphs


def rows_of(bits, width):
    """Hex glyph -> list of 16 integers, each `width` bits, most significant bit leftmost."""
    step = width // 4
    return [int(bits[i * step:(i + 1) * step], 16) for i in range(16)]


def scale(rows, width, new_width, new_height):
    out = []
    for y in range(new_height):
        src = rows[y * 16 // new_height]
        row = 0
        for x in range(new_width):
            if src >> (width - 1 - x * width // new_width) & 1:
                row |= 1 << (new_width - 1 - x)
        out.append(row)
    return out


def pack(rows, row_bytes, width):
    data = bytearray()
    for r in rows:
        data += (r << (row_bytes * 8 - width)).to_bytes(row_bytes, "big")
    return bytes(data)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    glyphs = read_unifont(sys.argv[1])
    out = sys.argv[2]
    os.makedirs(out, exist_ok=True)

    asc16, asc24 = bytearray(), bytearray()
    for code in range(256):
        bits = glyphs.get(code, "")
        rows = rows_of(bits, 8) if len(bits) == 32 and 0x20 <= code != 0x7F else [0] * 16
        asc16 += pack(rows, 1, 8)
        asc24 += pack(scale(rows, 8, 12, 24), 2, 12)

    hz16, hz24 = bytearray(), bytearray()
    found = 0
    for row in range(94):
        for col in range(94):
            try:
                ch = bytes([0xA1 + row, 0xA1 + col]).decode("gb2312")
            except UnicodeDecodeError:
                ch = None
            bits = glyphs.get(ord(ch), "") if ch else ""
            if len(bits) == 64:
                rows = rows_of(bits, 16)
                found += 1
            elif len(bits) == 32:  # a narrow glyph in a wide cell: centred
                rows = [r << 4 for r in rows_of(bits, 8)]
                found += 1
            else:
                rows = [0] * 16
            hz16 += pack(rows, 2, 16)
            hz24 += pack(scale(rows, 16, 24, 24), 3, 24)

    for name, data in (("asc16", asc16), ("hzk16", hz16), ("hzk16f", hz16),
                       ("ascfont.24", asc24), ("zdn24s.fon", hz24), ("zdn24t.fon", hz24)):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    write_codes(os.path.join(out, "huffman.cod"))
    print(f"{found} GB2312 glyphs")


if __name__ == "__main__":
    main()
