#pragma once
// Registers every builtin family linked into the platform. Call once at start-up, before any
// script compiles (the platform and --check both do). Returns the number of rows registered.
int RegisterAllBuiltinFamilies();
