#!/usr/bin/env python3
"""Writes the word files that number reading plays, spoken by the speech synthesizer.

    number-words.py VOICEGEN OUTDIR

OUTDIR/cn gets the Chinese words ("0" ... "9", "shi", "bai", ..., "A" ... "Z"), OUTDIR/en the
English ones ("0" ... "20", "30" ... "90", "hundred", ...), all 8 kHz A-law WAV files.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pinyin import spoken  # noqa: E402

CHINESE = {
    "0": "ling2", "1": "yi1", "2": "er4", "3": "san1", "4": "si4", "5": "wu3", "6": "liu4",
    "7": "qi1", "8": "ba1", "9": "jiu3", "shi": "shi2", "bai": "bai3", "qian": "qian1",
    "wan": "wan4", "yyi": "yi4", "yuan": "yuan2", "dian": "dian3", "jiao": "jiao3", "fen": "fen1",
    "li": "li2", "nian": "nian2", "yue": "yue4", "ri": "ri4", "xiaoshi": "xiao3 shi2",
    "miao": "miao3", "gu": "gu3", "shou": "shou3",
}

ENGLISH_WORDS = ["hundred", "thousand", "million", "billion", "and", "january", "february",
                 "march", "april", "may", "june", "july", "august", "september", "october",
                 "november", "december", "hour", "hours", "minute", "minutes", "second",
                 "seconds"]
ENGLISH_ORDINALS = ["first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth",
                    "ninth", "tenth", "eleventh", "twelfth", "thirteenth", "fourteenth",
                    "fifteenth", "sixteenth", "seventeenth", "eighteenth", "nineteenth",
                    "twentieth"]


def ordinal_name(n):
    return str(n) + ("st" if n == 1 else "nd" if n == 2 else "rd" if n == 3 else "th")


def write_list(path, rows):
    with open(path, "w", encoding="utf-8") as f:
        for name, voice, text in rows:
            f.write(f"{name}\t{voice}\t{text}\n")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    tool, out = sys.argv[1], sys.argv[2]
    cn = [(name, "cmn", spoken(py)) for name, py in CHINESE.items()]
    # Letters keep a full stop: the synthesizer reads a lone "A" as the article.
    cn += [(chr(c), "en", chr(c) + ".")
           for c in range(ord("A"), ord("Z") + 1)]
    en = [(str(n), "en", str(n)) for n in list(range(0, 21)) + list(range(30, 100, 10))]
    en += [(w, "en", w) for w in ENGLISH_WORDS]
    en += [("dian", "en", "point"), ("yuan", "en", "yuan"), ("o", "en", "oh"),
           ("oclock", "en", "o'clock"), ("30th", "en", "thirtieth")]
    en += [(ordinal_name(n), "en", word) for n, word in enumerate(ENGLISH_ORDINALS, 1)]
    with tempfile.TemporaryDirectory() as tmp:
        for sub, rows in (("cn", cn), ("en", en)):
            os.makedirs(os.path.join(out, sub), exist_ok=True)
            lst = os.path.join(tmp, sub + ".txt")
            write_list(lst, rows)
            subprocess.run([tool, lst, os.path.join(out, sub)], check=True,
                           stdout=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
