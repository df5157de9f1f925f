#pragma once
// TStdOut: a line's print output. Closed until the first Print opens "_stdout%d.txt"; SetPrintTo
// sends it to another file (truncated) or, with an empty path, to the console. The output is
// closed whenever a run of the line's program ends, so the file holds the latest run only.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

class TStdOut {
public:
  enum State {
    kClosed,
    kFile,
    kConsole
  };

  TStdOut() = default;
  ~TStdOut() { Close(); }
  TStdOut(const TStdOut &) = delete;
  TStdOut &operator=(const TStdOut &) = delete;

  // Writes text as it is: flushed, no line break added, to the file; "line : text" and a line
  // break on the console. A closed output first opens "_stdout%d.txt". 0, or -1 when nothing can
  // be written ("TStdOut::Print() Err: not open." is logged), when the file has reached
  // PrintOutputBound() (a last line in the file and one log entry say so) or when the write
  // fails (a full disk: the text is dropped whole, and the failure and the recovery are each
  // logged once).
  int Print(int lineNo, std::string_view text);
  // Closes the output; a non-empty path (either separator) becomes the new output, truncated;
  // an empty one selects the console. Always 0.
  int SetPrintTo(const std::string &path);
  void Close();
  State GetState() const;

private:
  mutable std::mutex lock_;  // the line's thread writes; the line manager closes
  State state_ = kClosed;
  FILE *fp_ = nullptr;
  uint64_t written_ = 0;  // bytes in the file since it was opened
  bool cut_ = false;      // the file reached the bound
};

// Bytes one print output file may take (STDOUT_SIZE; 0: no bound; default 16 MiB).
void SetPrintOutputBound(uint64_t bytes);
uint64_t PrintOutputBound();

// The print output of a line (one per line number; created on first use, never moved).
TStdOut &LineStdOut(int lineNo);
// Closes a line's print output (end of a run, program rebuilt or destroyed).
void CloseLineStdOut(int lineNo);

// One text on the process's standard output, never interleaved with another line's text.
void ConsoleWrite(std::string_view text);
