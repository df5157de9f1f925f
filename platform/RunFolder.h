#pragma once
#include <string>

// The run folder holds every relative file of the platform (configuration, logs, lock, control
// socket). It is the current directory, or the folder given with --dir, entered first.
// Returns 0, or -1 with a message in error.
int EnterRunFolder(const std::string &dir, std::string *error = nullptr);
// Absolute path of the current directory ("" when it cannot be read).
std::string CurrentRunFolder();
