#pragma once
// Builtins that write the script's grid row through the line display model: DispInfo(,
// SetDispColor( and PcSetKeys(. (SetDispKeys( belongs to the voice settings and reaches the
// model from there.) Call once at start-up, before any script compiles. Returns the number of
// rows registered.
int RegisterDisplayBuiltins();
