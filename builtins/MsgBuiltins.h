#pragma once
// Registers the inter-line message builtins (SendMsg, RecvMsg, ... SetMsgOrderBy); the number of
// rows registered.
int RegisterMessageBuiltins();
// Registers the ACD list, shared-memory and inter-line call builtins.
int RegisterAcdShareBuiltins();
