#pragma once
// What the socket and HTTP builtins share: the sockets scripts made (per line and process-wide),
// the stop test of a waiting builtin and level-gated log lines.
#include <cstdarg>
#include <memory>
#include <mutex>
#include <set>

#include "engine/LineExt.h"
#include "platform/Sockets.h"

class TagTelBasic;
class TagOper;

namespace zadiz::net {

// The per-line extension slot holding a line's TCP handles.
inline constexpr int kNetLineExtSlot = LINE_EXT_SLOT_2;

// The TCP handles a line's scripts opened (TcpOpen, TcpServer, TcpAccept and the connections of
// the HTTP server); the rest are closed when the line's program goes. Nested programs share
// their line's set, so a snapshot carries nothing and a restore leaves the set as it is.
class TagTcpSet : public TagLineExt {
public:
  ~TagTcpSet() override;
  std::unique_ptr<TagLineExt> Snapshot() const override;
  void Restore(const TagLineExt &) override {}
  void Add(int fd);
  void Remove(int fd);
  void CloseAll();

private:
  std::set<int> fds_;
};

// The set of the program's line, or nullptr (a program made without the family).
TagTcpSet *TcpSetOf(TagTelBasic *root);

// Every socket any script opened, process-wide. Handles travel between lines as integers, so a
// script may close a socket another line opened; it can never close a descriptor of the platform
// itself (a log file, the board connection, the monitor).
void NoteScriptSocket(int fd);
// Closes fd when a script opened it; false otherwise (nothing is closed).
bool CloseScriptSocket(int fd);

// Reports a failed OpenListener/OpenUdp result (one of the kListen codes, with the errno in err)
// to the operator with the socket step that failed; other results are left alone.
void ShowListenError(int result, int err, int port);

// The stop test of a waiting builtin: the program (or its root) is being halted.
StopAsked StopOf(const TagOper *op, TagTelBasic *root);

// printf-style lines for WriteLog (level-gated) and the raw log.
void LogF(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void RawLogF(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void LogAlwaysF(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Registers the line-extension factory of the TCP sets (once).
void RegisterTcpSetFactory();

}  // namespace zadiz::net
