#pragma once
#include <string_view>

class TagMonitor;

// The process-wide display model and the display operations that line code calls without
// holding a model. Each operation does nothing while no model is installed.
//
// Whoever creates the model installs it; the model uninstalls itself when destroyed. Destroy
// it only after every thread that writes lines has ended (the line manager goes first).
void SetCurrentMonitor(TagMonitor *monitor);
TagMonitor *CurrentMonitor();
// Uninstalls monitor if it is the installed one.
void ReleaseCurrentMonitor(TagMonitor *monitor);

// Status word through the status table (field 2); -1 for a negative line, else 0.
int SetLineStatus(int line, std::string_view text);
// Script file (field 1); -1 for a negative line, else 0.
int SetLineScript(int line, std::string_view text);
// User field index 0..2 (fields 5..7; -5..-1 reach fields 0..4); -1 for a negative line or an
// index that reaches no field.
int SetLineInfo(int line, int index, std::string_view text);
// User colour indices; an index outside 0..15 keeps that colour. Always 0.
int SetLineColours(int line, int fg, int bg);
// The statement being executed (field 4), by the statement display mode.
int DispSentence(int line, std::string_view statement);
// Keys received (field 3), by the line's key display mode.
int DispKeys(int line, std::string_view keys);
// The key display mode of a line's program (SetDispKeys(); the line manager on load/unload).
void SetLineKeysMode(int line, int mode);
