/*
 * Binds each script keyword, written with its opening parenthesis, to a factory that builds the
 * builtin object from the compiled arguments. Builtins that need their line's TCP set or halt flag
 * are built with the line's root program as well. The TCP-set factory is registered before any
 * builtin, so the slot is ready for the builtins that use it.
 */
#include "net/NetFamily.h"

#include <memory>

#include "engine/EngineBuiltins.h"
#include "net/HttpBuiltins.h"
#include "net/NetCommon.h"
#include "net/TcpBuiltins.h"

namespace zadiz::net {

namespace {

template <class T>
bool BindRoot(const char *keyword) {
  // The builtin also receives ctx.root, which TagNetOper keeps for TcpSetOf and StopOf.
  return RegisterBuiltin(keyword, [](TagBuiltinContext &ctx) -> std::unique_ptr<TagOper> {
    return std::make_unique<T>(ctx.args, ctx.root);
  });
}

template <class T>
bool Bind(const char *keyword) {
  // For the byte-order helpers, which touch no socket and need no root.
  return RegisterBuiltin(keyword, [](TagBuiltinContext &ctx) -> std::unique_ptr<TagOper> {
    return std::make_unique<T>(ctx.args);
  });
}

}  // namespace

int RegisterNetBuiltins() {
  RegisterTcpSetFactory();
  // Every registration is attempted even if an earlier one fails; the array only collects the
  // outcomes.
  const bool done[] = {
      BindRoot<TagTcpOpen>("TcpOpen("),
      BindRoot<TagTcpClose>("TcpClose("),
      BindRoot<TagTcpCloseAll>("TcpCloseAll("),
      BindRoot<TagTcpWrite>("TcpWrite("),
      BindRoot<TagTcpTest>("TcpTest("),
      BindRoot<TagTcpRead>("TcpRead("),
      BindRoot<TagHttp>("Http("),
      BindRoot<TagHttpServerOpen>("HttpServerOpen("),
      BindRoot<TagHttpServerRecv>("HttpServerRecv("),
      BindRoot<TagHttpServerSend>("HttpServerSend("),
      BindRoot<TagHttpServerClose>("HttpServerClose("),
      BindRoot<TagTcpServer>("TcpServer("),
      BindRoot<TagTcpAccept>("TcpAccept("),
      Bind<TagIntToNetstr>("IntToNetstr("),
      Bind<TagNetstrToInt>("NetstrToInt("),
      BindRoot<TagUdpOpen>("UdpOpen("),
      BindRoot<TagUdpClose>("UdpClose("),
      BindRoot<TagUdpSend>("UdpSend("),
      BindRoot<TagUdpRecv>("UdpRecv("),
      BindRoot<TagUdpTest>("UdpTest("),
  };
  int n = 0;
  // Counts the rows that registered: 20 when all succeed.
  for (bool ok : done) n += ok;
  return n;
}

}  // namespace zadiz::net
