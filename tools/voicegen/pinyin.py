"""Pinyin syllables ("hang2", "lv4", "er2") as the speech synthesizer's Mandarin phoneme names."""

INITIALS = [
    ("zh", "ts."), ("ch", "ts.h"), ("sh", "s."), ("b", "p"), ("p", "ph"), ("m", "m"), ("f", "f"),
    ("d", "t"), ("t", "th"), ("n", "n"), ("l", "l"), ("g", "k"), ("k", "kh"), ("h", "x"),
    ("j", "tS;"), ("q", "tS;h"), ("x", "S;"), ("r", "z."), ("z", "ts"), ("c", "tsh"), ("s", "s"),
]

# final -> (vowel phonemes, coda); the tone goes between them.
FINALS = {
    "a": ("A", ""), "o": ("o", ""), "e": ("@", ""), "ai": ("ai", ""), "ei": ("ei", ""),
    "ao": ("Au", ""), "ou": ("ou", ""), "an": ("a", "n"), "en": ("@", "n"), "ang": ("A", "N"),
    "eng": ("@", "N"), "ong": ("ong", ""), "er": ("@r", ""), "i": ("i", ""), "ia": ("iA", ""),
    "ie": ("iE", ""), "iao": ("iAu", ""), "iu": ("iou", ""), "ian": ("iE", "n"), "in": ("i", "n"),
    "iang": ("iA", "N"), "ing": ("i", "N"), "iong": ("io", "N"), "u": ("u", ""), "ua": ("uA", ""),
    "uo": ("uo", ""), "uai": ("uai", ""), "ui": ("uei", ""), "uan": ("ua", "n"), "un": ("u@", "n"),
    "uang": ("uA", "N"), "ueng": ("u@", "N"), "v": ("y", ""), "ve": ("yE", ""), "van": ("yE", "n"),
    "vn": ("y", "n"), "ue": ("yE", ""), "io": ("io", ""), "m": ("m", ""), "n": ("n", ""),
    "ng": ("N", ""), "ê": ("E", ""),
}

# Spellings with y and w stand for finals without an initial.
Y_W = {
    "yi": "i", "ya": "ia", "ye": "ie", "yao": "iao", "you": "iu", "yan": "ian", "yin": "in",
    "yang": "iang", "ying": "ing", "yong": "iong", "yu": "v", "yue": "ve", "yuan": "van",
    "yun": "vn", "yo": "io", "wu": "u", "wa": "ua", "wo": "uo", "wai": "uai", "wei": "ui",
    "wan": "uan", "wen": "un", "wang": "uang", "weng": "ueng",
}

TONES = {"1": "55", "2": "35", "3": "214", "4": "51", "5": "11"}


def phonemes(syllable):
    """'hang2' -> 'xA35N'; None when the syllable is not pinyin."""
    s = syllable.lower().replace("ü", "v")
    tone = "5"
    if s and s[-1].isdigit():
        s, tone = s[:-1], s[-1]
    if tone not in TONES or not s:
        return None
    initial, ph_initial = "", ""
    if s in Y_W:
        s = Y_W[s]
    else:
        for spelled, ph in INITIALS:
            if s.startswith(spelled) and len(s) > len(spelled):
                initial, ph_initial, s = spelled, ph, s[len(spelled):]
                break
    if initial in ("j", "q", "x") and s.startswith("u"):
        s = "v" + s[1:]
    if s not in FINALS:
        return None
    vowel, coda = FINALS[s]
    if s == "i" and initial in ("z", "c", "s"):
        vowel = "i["
    elif s == "i" and initial in ("zh", "ch", "sh", "r"):
        vowel = "i."
    return ph_initial + vowel + TONES[tone] + coda


def spoken(pinyin_words):
    """'xiao3 shi2' -> '[[S;iAu214 s.i.35]]' for the synthesizer's phoneme input."""
    parts = [phonemes(w) for w in pinyin_words.split()]
    if any(p is None for p in parts):
        raise ValueError("not pinyin: " + pinyin_words)
    return "[[" + " ".join(parts) + "]]"
