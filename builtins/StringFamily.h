#pragma once
// Registers the string, number, date and regular-expression builtins for their keyword rows.
// Call once at start-up, before any script compiles. Returns the number of rows registered.
namespace zadiz::builtins {

int RegisterStringFamily();

}  // namespace zadiz::builtins
