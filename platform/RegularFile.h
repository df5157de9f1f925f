#pragma once
#include <cstdio>
#include <string>

// Configuration and script files are read only when they are regular files: a directory reads
// as empty, /dev/zero never ends and a FIFO blocks its reader until a writer appears.

// Opens path for reading when it is a regular file (never blocks on a FIFO). On failure returns
// nullptr and, when why is given, a reason such as "not found", "is a directory" or "is not a
// regular file".
FILE *OpenRegularFile(const std::string &path, std::string *why = nullptr);

// Same, as a descriptor (-1 on failure).
int OpenRegularFd(const std::string &path, std::string *why = nullptr);

// Reads the whole file when it is a regular file of at most maxBytes. False with a reason else.
bool ReadRegularFile(const std::string &path, std::string &out, std::string *why = nullptr,
                     size_t maxBytes = size_t(64) << 20);

// One physical line of a text file, without its line break, however long it is up to maxBytes.
// Returns false at end of file. A longer line is consumed whole and flagged in tooLong (its text
// is dropped), so its tail never reads as a line of its own.
inline constexpr size_t kMaxTextLineBytes = 64 * 1024;
bool ReadTextLine(FILE *f, std::string &line, bool &tooLong, size_t maxBytes = kMaxTextLineBytes);
