#pragma once
// Registers the builtins through which lines work together and with the system: inter-line
// messages, ACD lists, shared memory, inter-line calls, files, directories and processes. Call once at start-up, before any
// script compiles. Returns the number of rows registered.
int RegisterLinesFamily();
