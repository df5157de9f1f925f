#pragma once
// Number reading, speech and fax documents: PlayNumber(, PcPlayNumber(, SetTtsPara(,
// TxtSpeak(, PcTxtSpeak(, TxtSpeakToFile( and Txt2FaxFile(. Builds on the voice family's
// per-line settings (register it first).

// Registers the family's rows; returns the number registered.
int RegisterSpeechBuiltins();
