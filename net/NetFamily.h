#pragma once
// Registers the TCP, UDP and HTTP builtins for their keyword rows and the per-line set of TCP
// handles. Call once at start-up, before any script compiles. Returns the rows registered.
namespace zadiz::net {

int RegisterNetBuiltins();

}  // namespace zadiz::net
