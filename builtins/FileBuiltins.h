#pragma once
// Registers the file, directory and text-append builtins; the number of rows registered.
int RegisterFileBuiltins();
