#pragma once
// Registers the ACD list, shared-memory and inter-line call builtins; the number of rows
// registered.
int RegisterAcdShareBuiltins();
