/*
 * Keeps two records of the sockets scripts open. One is a process-wide set under a mutex, which
 * every close checks first. The other is a per-line TagTcpSet held in a line-extension slot, whose
 * destructor closes whatever the line left open. Open builtins add a descriptor to both records,
 * and a close removes it from the line's set before calling CloseScriptSocket. The file also
 * builds the halt test that waiting builtins poll, and the level-gated printf log wrappers.
 */
#include "net/NetCommon.h"

#include <cstdio>

#include "engine/TagOper.h"
#include "engine/TagTelBasic.h"
#include "log/Log.h"
#include "log/ShowError.h"

namespace zadiz::net {

namespace {

// Guards g_scriptSockets, which builtins running on different lines' threads insert into and erase
// from.
std::mutex g_scriptLock;
std::set<int> g_scriptSockets;

// The snapshot a TagTcpSet hands out: it carries no state, so restoring it leaves the shared set
// untouched.
class TagEmptySnapshot : public TagLineExt {
public:
  std::unique_ptr<TagLineExt> Snapshot() const override {
    return std::make_unique<TagEmptySnapshot>();
  }
  void Restore(const TagLineExt &) override {}
};

// Formats into a 1024-byte buffer, so longer text is cut by vsnprintf but still ends in a zero
// before it reaches the sink.
void VLog(void (*sink)(const char *), const char *fmt, va_list ap) {
  char text[1024];
  std::vsnprintf(text, sizeof text, fmt, ap);
  sink(text);
}

}  // namespace

TagTcpSet::~TagTcpSet() { CloseAll(); }

std::unique_ptr<TagLineExt> TagTcpSet::Snapshot() const {
  return std::make_unique<TagEmptySnapshot>();
}

void TagTcpSet::Add(int fd) {
  // Negative results of failed opens are not recorded, and adding the same descriptor twice keeps
  // a single entry.
  if (fd >= 0) fds_.insert(fd);
}

void TagTcpSet::Remove(int fd) { fds_.erase(fd); }

void TagTcpSet::CloseAll() {
  // Goes through CloseScriptSocket so that a handle another line already closed (and so erased
  // from the global set) is skipped instead of being closed a second time.
  for (int fd : fds_) CloseScriptSocket(fd);
  fds_.clear();
}

TagTcpSet *TcpSetOf(TagTelBasic *root) {
  // nullptr too when the slot is empty or holds some other extension type.
  return root ? dynamic_cast<TagTcpSet *>(root->GetLineExt(kNetLineExtSlot)) : nullptr;
}

void NoteScriptSocket(int fd) {
  if (fd < 0) return;
  std::lock_guard<std::mutex> g(g_scriptLock);
  g_scriptSockets.insert(fd);
}

bool CloseScriptSocket(int fd) {
  std::lock_guard<std::mutex> g(g_scriptLock);
  // erase returns 0 for a descriptor no script opened or one already closed, and that descriptor
  // is left open.
  if (!g_scriptSockets.erase(fd)) return false;
  CloseSocket(fd);  // under the lock: the number cannot be handed out again meanwhile
  return true;
}

StopAsked StopOf(const TagOper *op, TagTelBasic *root) {
  const TagTelBasic *prog = op ? op->prog : nullptr;
  // Captures the pointers, not the flags, so a halt set after this call is still seen; both
  // programs must outlive the returned test.
  return [prog, root] { return (root && root->GetHalt()) || (prog && prog->GetHalt()); };
}

void LogF(const char *fmt, ...) {
  // LogF needs level 1 or more, RawLogF level 2 or more, and LogAlwaysF writes at any level.
  if (GetLogLevel() <= 0) return;
  va_list ap;
  va_start(ap, fmt);
  VLog(WriteLog, fmt, ap);
  va_end(ap);
}

void RawLogF(const char *fmt, ...) {
  if (GetLogLevel() < 2) return;
  va_list ap;
  va_start(ap, fmt);
  VLog(WriteRawLog, fmt, ap);
  va_end(ap);
}

void LogAlwaysF(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  VLog(WriteLogAlways, fmt, ap);
  va_end(ap);
}

void RegisterTcpSetFactory() {
  // Ignores the program it is given: every line gets its own empty set.
  RegisterLineExtFactory(kNetLineExtSlot, [](TagTelBasic &) -> std::unique_ptr<TagLineExt> {
    return std::make_unique<TagTcpSet>();
  });
}

void ShowListenError(int result, int err, int port) {
  // Results other than the three failure codes, including any valid descriptor, print nothing, so
  // callers pass the raw result straight in.
  char text[160];
  if (result == kListenNoSocket) {
    std::snprintf(text, sizeof text, "Error #%d occurred while creating socket!!", err);
    ShowError(text, "InitTcp: socket()...");
  } else if (result == kListenBindFailed) {
    std::snprintf(text, sizeof text, "Error #%d occurred while bind socket! port=[%d]", err, port);
    ShowError(text, "Server: bind()...");
  } else if (result == kListenFailed) {
    std::snprintf(text, sizeof text, "Error #%d occurred while lisent() socket!!", err);
    ShowError(text, "InitTcp");
  }
}

}  // namespace zadiz::net
