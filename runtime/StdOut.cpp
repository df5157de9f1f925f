/*
 * Keeps one print output per line number in a process-wide map and sends script prints to a file
 * or the console. Each TStdOut guards its state with its own lock but releases it before console
 * writes and logging. ConsoleWrite serialises all console text under a separate lock. File output
 * is bounded by a process-wide byte limit, and a failed write rolls the file back to the end of
 * the last complete print.
 */
#include "runtime/StdOut.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>

#include "log/Log.h"
#include "log/WriteHealth.h"

namespace {
std::mutex g_consoleLock;
std::mutex g_outputsLock;
std::map<int, std::unique_ptr<TStdOut>> g_outputs;
// 16 << 20 = 16,777,216 bytes.
std::atomic<uint64_t> g_printBound{uint64_t(16) << 20};

std::string PrintOutputName(int lineNo) { return "print output of line " + std::to_string(lineNo); }
}  // namespace

void SetPrintOutputBound(uint64_t bytes) { g_printBound.store(bytes); }
uint64_t PrintOutputBound() { return g_printBound.load(); }

void ConsoleWrite(std::string_view text) {
  std::lock_guard<std::mutex> guard(g_consoleLock);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int TStdOut::Print(int lineNo, std::string_view text) {
  std::unique_lock<std::mutex> guard(lock_);
  // If the default file cannot be opened, the state stays kClosed, so the next Print tries again
  // and logs "not open".
  if (state_ == kClosed) {
    char name[40];
    std::snprintf(name, sizeof name, "_stdout%d.txt", lineNo);
    fp_ = std::fopen(name, "w");
    if (fp_) state_ = kFile;
    written_ = 0;
    cut_ = false;
  }
  if (state_ == kConsole) {
    guard.unlock();
    std::string out = std::to_string(lineNo);
    out += " : ";
    out += text;
    out += '\n';
    ConsoleWrite(out);
    return 0;
  }
  if (state_ != kFile || !fp_) {
    WriteLog("TStdOut::Print() Err: not open.");
    return -1;
  }
  const uint64_t bound = g_printBound.load(std::memory_order_relaxed);
  // The check happens before writing: with written_ at 16,777,000 and a 300-byte text, 16,777,300
  // > 16,777,216, so the whole text is dropped. cut_ limits the notice line and the log entry to
  // one each; the notice is not counted in written_.
  if (bound != 0 && written_ + text.size() > bound) {
    if (cut_) return -1;
    cut_ = true;
    std::fputs("\n[print output cut: STDOUT_SIZE reached]\n", fp_);
    std::fflush(fp_);
    guard.unlock();
    char note[160];
    std::snprintf(note, sizeof note,
                  "Line %d: print output cut at STDOUT_SIZE = %llu MiB; later prints are dropped",
                  lineNo, static_cast<unsigned long long>(bound >> 20));
    WriteLogAlways(note);
    return -1;
  }
  size_t n = std::fwrite(text.data(), 1, text.size(), fp_);
  if (n != text.size() || std::fflush(fp_) != 0) {
    // A full disk: the text is dropped whole; the file ends after the last complete print.
    int err = errno;
    // The stream error is cleared, the file is truncated to written_ and the position is moved
    // there, so partial bytes vanish and the next write continues after the last complete print.
    std::clearerr(fp_);
    (void)!ftruncate(fileno(fp_), off_t(written_));
    std::fseek(fp_, long(written_), SEEK_SET);
    guard.unlock();
    NoteWriteFailed(PrintOutputName(lineNo), err);
    return -1;
  }
  written_ += n;
  guard.unlock();
  // The recovery is noted only while some write is failing, not on every print.
  if (AnyWriteFailing()) NoteWriteOk(PrintOutputName(lineNo));
  return 0;
}

int TStdOut::SetPrintTo(const std::string &path) {
  std::lock_guard<std::mutex> guard(lock_);
  if (fp_) std::fclose(fp_);
  fp_ = nullptr;
  state_ = kClosed;
  if (path.empty()) {
    state_ = kConsole;
    return 0;
  }
  std::string native = path;
  // Backslashes become '/', so either separator opens the same path.
  for (char &c : native)
    if (c == '\\') c = '/';
  fp_ = std::fopen(native.c_str(), "w");
  written_ = 0;
  cut_ = false;
  if (fp_)
    state_ = kFile;
  else {
    // Stays unwritable until the next SetPrintTo (or the end of the run): the output the
    // script asked for is not there, and the default file must not silently take its place.
    state_ = kFile;
  }
  return 0;
}

void TStdOut::Close() {
  std::lock_guard<std::mutex> guard(lock_);
  if (fp_) std::fclose(fp_);
  fp_ = nullptr;
  state_ = kClosed;
}

TStdOut::State TStdOut::GetState() const {
  std::lock_guard<std::mutex> guard(lock_);
  return state_;
}

TStdOut &LineStdOut(int lineNo) {
  std::lock_guard<std::mutex> guard(g_outputsLock);
  // unique_ptr keeps each TStdOut's address fixed as the map grows, so the returned references
  // stay valid.
  auto &slot = g_outputs[lineNo];
  if (!slot) slot = std::make_unique<TStdOut>();
  return *slot;
}

void CloseLineStdOut(int lineNo) {
  TStdOut *out = nullptr;
  {
    // The lookup holds only the map lock, and Close runs after it is released, so a slow Close
    // does not block other lines' LineStdOut; an unknown line creates nothing.
    std::lock_guard<std::mutex> guard(g_outputsLock);
    auto it = g_outputs.find(lineNo);
    if (it != g_outputs.end()) out = it->second.get();
  }
  if (out) out->Close();
}
