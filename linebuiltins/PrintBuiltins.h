#pragma once
// Print output builtins: Print( and SetPrintTo(. Until the voice and call family is linked in,
// this family also supplies a plain Sleep( (registered only when no other family has one).
// Call once at start-up, before any script compiles. Returns the number of rows registered.
int RegisterPrintBuiltins();
