/*
 * Declares the five HTTP script operations, each a TagNetOper whose template argument matches the
 * number of arguments its Execute reads through Arg, from the six of TagHttp to the single handle
 * of open and close.
 */
#pragma once
// Http( and the script HTTP server: HttpServerOpen(, HttpServerRecv(, HttpServerSend(,
// HttpServerClose(.
#include "net/TcpBuiltins.h"

namespace zadiz::net {

class TagHttp : public TagNetOper<6> {
public:
  using TagNetOper::TagNetOper;
  int32_t Execute() override;
};
class TagHttpServerOpen : public TagNetOper<1> {
public:
  using TagNetOper::TagNetOper;
  int32_t Execute() override;
};
class TagHttpServerRecv : public TagNetOper<4> {
public:
  using TagNetOper::TagNetOper;
  int32_t Execute() override;
};
class TagHttpServerSend : public TagNetOper<3> {
public:
  using TagNetOper::TagNetOper;
  int32_t Execute() override;
};
class TagHttpServerClose : public TagNetOper<1> {
public:
  using TagNetOper::TagNetOper;
  int32_t Execute() override;
};

}  // namespace zadiz::net
