#pragma once
// The line grid as text, for an operator without a window (`zadiz --ctl status`): one row per
// line with its number, type, script, status, keys, colours in words and the information cells.
#include <string>

class TagTelDrive;
class TagMonitor;

// "N lines\n" followed by a header row and one row per line.
std::string FormatLineGrid(const TagTelDrive &drive, const TagMonitor &monitor);

// "black", "sky blue", ...; "colour N" outside the 16-entry table.
std::string ColourWord(int index);
