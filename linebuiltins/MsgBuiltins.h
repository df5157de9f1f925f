#pragma once
// Registers the inter-line message builtins (SendMsg, RecvMsg, ... SetMsgOrderBy); the number of
// rows registered.
int RegisterMessageBuiltins();
