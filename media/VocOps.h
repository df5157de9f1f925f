#pragma once
// Voice-file operations behind the script builtins. Paths arrive already resolved (default
// extension added, relative names taken from the line's sound directory).
#include <string>

class TagMemVocs;

// LoadVocFile(name, global): byte count; -1 empty name; -2 unreadable, empty or already cached.
int LoadVocFile(TagMemVocs &cache, const std::string &path);
// UnloadVocFile(name, global): 0; "*" empties the cache.
int UnloadVocFile(TagMemVocs &cache, const std::string &path);
// TrimVocFile(name): cuts leading and trailing silence in place. Segments found - 1;
// -2 file under 1,000 bytes, unreadable or without speech; -3 data shorter than the speech
// span; -4 output cannot be written. The source is untouched on every failure.
int TrimVocFile(const std::string &path);
// MixVocFile(first, gain1, offsetMs, second, gain2, output): 1 when written; -2 when an input
// cannot be loaded; -4 when the output cannot be created.
int MixVocFile(const std::string &first, double gain1, int offsetMs, const std::string &second,
               double gain2, const std::string &output);

// Play-to-file append: adds the voice data of `voicePath` to the existing file `outPath`.
// A ".wav" source gives only its data bytes; the output, when empty, first gets a header with an
// 18-byte fmt chunk copied from the source, and its lengths are brought up to date after every
// append. Any other source is appended whole. 0; -1 when the output cannot be opened for update;
// -2 (logged "Open file error: %s") when the voice file cannot be read.
int AppendVoiceData(const std::string &outPath, const std::string &voicePath);
