#!/usr/bin/env python3
"""Builds the built-in speech engine's syllable library, ZsVocLib.dat.

    make-voclib.py VOICEGEN UNIHAN_READINGS OUTFILE

UNIHAN_READINGS is Unihan_Readings.txt(.bz2) (Debian package "unicode-data"). Every GB2312
character gets its usual Mandarin reading (kMandarin) in the pronunciation table; every syllable
that occurs, with the digits, the letters and the words the engine adds itself ("JIA1",
"DIAN3", ...), is spoken by the speech synthesizer through VOICEGEN into 8 kHz A-law samples.
"""
import bz2
import os
import struct
import subprocess
import sys
import tempfile
import unicodedata

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pinyin import phonemes  # noqa: E402

NAME_OFFSET = 0x5A  # added to every byte of a stored name; the platform's reader removes it
PRON_RECORD = 10
FIRST_ROW, LAST_ROW = 0xB0, 0xF7  # the GB2312 rows of Chinese characters
TONE_MARKS = {"\u0304": "1", "\u0301": "2", "\u030C": "3", "\u0300": "4"}
DIGITS = ["ling2", "yi1", "er4", "san1", "si4", "wu3", "liu4", "qi1", "ba1", "jiu3"]
# The engine's own words, and the readings its polyphone table gives.
EXTRA = ["JIA1", "JIAN3", "ZHENG4", "FU4", "DIAN3", "CHONG2", "HANG2", "E1", "NI2", "SHA4",
         "TIAO2", "ZHANG3"]
MUTE_BYTES = 1200  # 150 ms of A-law silence
ALAW_SILENCE = 0xD5


def numbered(reading):
    """'xíng' -> 'XING2', 'lǜ' -> 'LV4', 'ba' -> 'BA5'."""
    tone = "5"
    out = ""
    for ch in unicodedata.normalize("NFD", reading):
        if ch in TONE_MARKS:
            tone = TONE_MARKS[ch]
        elif ch == "\u0308":
            out = out[:-1] + "v"
        elif ch.isascii() and ch.isalpha():
            out += ch
        else:
            return None
    return (out + tone).upper() if out else None


def readings(path):
    opener = bz2.open if path.endswith(".bz2") else open
    table = {}
    with opener(path, "rt", encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) == 3 and parts[1] == "kMandarin":
                syllable = numbered(parts[2].split()[0])
                if syllable:
                    table[int(parts[0][2:], 16)] = syllable
    return table


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    tool, unihan, out = sys.argv[1:]
    table = readings(unihan)

    pron = bytearray()
    used = set(EXTRA)
    for row in range(FIRST_ROW, LAST_ROW + 1):
        for col in range(0xA1, 0xFF):
            try:
                syllable = table.get(ord(bytes([row, col]).decode("gb2312")), "")
            except UnicodeDecodeError:
                syllable = ""
            if syllable:
                used.add(syllable)
            pron += syllable.encode().ljust(8, b" ")[:8] + b"\0\0"

    words = {}  # name -> (voice, text)
    for s in sorted(used):
        ph = phonemes(s.lower())
        if ph:
            words[s] = ("cmn", "[[" + ph + "]]")
    for d, py in enumerate(DIGITS):
        words[str(d)] = ("cmn", "[[" + phonemes(py) + "]]")
    for c in range(ord("A"), ord("Z") + 1):
        words[chr(c)] = ("en", chr(c) + ".")

    with tempfile.TemporaryDirectory() as tmp:
        lst = os.path.join(tmp, "list.txt")
        with open(lst, "w", encoding="utf-8") as f:
            for name, (voice, text) in words.items():
                f.write(f"{name}\t{voice}\t{text}\n")
        subprocess.run([tool, lst, tmp, "raw"], check=True, stdout=subprocess.DEVNULL)
        samples = {}
        for name in words:
            with open(os.path.join(tmp, name + ".alaw"), "rb") as f:
                samples[name] = f.read()
    samples["mute"] = bytes([ALAW_SILENCE]) * MUTE_BYTES

    names = sorted(samples)
    base = 12 + 16 * len(names)
    data = bytearray(pron)
    entries = bytearray()
    for name in names:
        stored = bytes((b + NAME_OFFSET) % 256 for b in name.encode().ljust(8, b"\0"))
        entries += stored + struct.pack("<II", len(data), len(samples[name]))
        data += samples[name]
    with open(out, "wb") as f:
        f.write(struct.pack("<III", len(names), base, 0) + entries + data)
    print(f"{len(names)} syllables, {len(data)} bytes of data")


if __name__ == "__main__":
    main()
