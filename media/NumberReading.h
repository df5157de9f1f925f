#pragma once
// Reading numbers aloud: a text and a reading mode become the list of word files to play, one
// short recording per word ("3", "shi", "yuan", "hundred", ...). Pure functions: finding the
// files, joining them and playing them is the caller's business.
#include <string>
#include <string_view>
#include <vector>

enum NumberMode : int {
  kReadNumber = 0,
  kReadMoney = 1,
  kReadDigits = 2,
  kReadDate = 3,
  kReadClock = 4,
  kReadDuration = 5,
};

// The words for text in mode, Chinese or English. 0 with the words; -1 for a date or time that
// is not valid, a mode the language has no reading for, or a number too long to read (more than
// 12 integer digits in Chinese, more than a signed 32-bit value in English). English dates,
// clock times and durations use words of their own: month names, ordinals ("1st" to "20th",
// "30th"), "o", "oclock", "hour(s)", "minute(s)", "second(s)".
int ReadNumberWords(std::string_view text, int mode, bool english, std::vector<std::string> &words);

// Text for an English speech synthesizer with its dates ("2014-03-05", "2014/3/5") and clock
// times ("9:05", "14:30:10") written out as they are said ("March 5th 20 14", "9 oh 5"); the
// rest of the text, and a date or time out of range, stay as they are.
std::string EnglishDatesAndTimes(std::string_view text);

// The Chinese integer reading as word codes, one character per word: '0'-'9' digits, ':' ten,
// ';' hundred, '<' thousand, '=' ten thousand, '>' hundred million, '?' yuan, '[' jiao,
// '\\' fen, '_' li. The digits before the first '.' are the integer; with withFraction the first
// three digits after it add jiao, fen and li. Empty for zero; "0" for input over 19 characters;
// false (codes empty) for more than 12 integer digits.
bool ChineseNumberCodes(std::string_view text, bool withFraction, std::string &codes);

// The word file named by one code character ("" for a character that names none).
std::string ChineseCodeWord(char code);
