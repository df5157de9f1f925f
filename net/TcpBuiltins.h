#pragma once
// The TCP and UDP builtins and the network byte-order helpers. Each runs on its line's thread.
#include "engine/BuiltinArgs.h"
#include "platform/Sockets.h"

class TagTelBasic;

namespace zadiz::net {

using ::ArgText;
using ::IntSlotArg;
using ::TagArgsOper;

// A builtin that needs its line's root program (TCP set, halt flag).
template <size_t N>
class TagNetOper : public TagArgsOper<N> {
public:
  TagNetOper(const std::vector<TagVar *> &args, TagTelBasic *root)
      : TagArgsOper<N>(args), root_(root) {}

protected:
  TagTelBasic *root_;
};

class TagTcpOpen : public TagNetOper<4> {
public:
  using TagNetOper::TagNetOper;
  int32_t Execute() override;
};
class TagTcpServer : public TagNetOper<3> {
public:
  using TagNetOper::TagNetOper;
  int32_t Execute() override;
};
class TagTcpAccept : public TagNetOper<3> {
public:
  using TagNetOper::TagNetOper;
  int32_t Execute() override;
};
class TagTcpWrite : public TagNetOper<4> {
public:
  using TagNetOper::TagNetOper;
  int32_t Execute() override;
};
class TagTcpRead : public TagNetOper<3> {
public:
  using TagNetOper::TagNetOper;
  int32_t Execute() override;
};
class TagTcpTest : public TagNetOper<2> {
public:
  using TagNetOper::TagNetOper;
  int32_t Execute() override;
};
class TagTcpClose : public TagNetOper<1> {
public:
  using TagNetOper::TagNetOper;
  int32_t Execute() override;
};
class TagTcpCloseAll : public TagNetOper<0> {
public:
  using TagNetOper::TagNetOper;
  int32_t Execute() override;
};
class TagUdpOpen : public TagNetOper<1> {
public:
  using TagNetOper::TagNetOper;
  int32_t Execute() override;
};
class TagUdpSend : public TagNetOper<4> {
public:
  using TagNetOper::TagNetOper;
  int32_t Execute() override;
};
class TagUdpRecv : public TagNetOper<4> {
public:
  using TagNetOper::TagNetOper;
  int32_t Execute() override;
};
class TagUdpTest : public TagNetOper<1> {
public:
  using TagNetOper::TagNetOper;
  int32_t Execute() override;
};
class TagUdpClose : public TagNetOper<1> {
public:
  using TagNetOper::TagNetOper;
  int32_t Execute() override;
};
class TagIntToNetstr : public TagArgsOper<3> {
public:
  using TagArgsOper::TagArgsOper;
  int32_t Execute() override;
};
class TagNetstrToInt : public TagArgsOper<4> {
public:
  using TagArgsOper::TagArgsOper;
  int32_t Execute() override;
};

// Waits until fd is readable, stopping when asked; false when stopped or the socket failed.
bool WaitUntilReadable(int fd, const StopAsked &stop);

}  // namespace zadiz::net
