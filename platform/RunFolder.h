#pragma once
#include <string>

// The run folder holds every relative file of the platform (configuration, logs, lock, control
// socket). It is the current directory, or the folder given with --dir, entered first.
// Returns 0, or -1 with a message in error.
int EnterRunFolder(const std::string &dir, std::string *error = nullptr);
// Absolute path of the current directory ("" when it cannot be read).
std::string CurrentRunFolder();

// An installed platform keeps its configuration (ZaDizRun.cfg, SIP.cfg, XMS.cfg and the files
// they name) and its logs (the main log, RawLog.txt, the board event log) apart from the run
// folder: --config DIR and --log-dir DIR. Without them both are the run folder.
// Each is set once at start-up, before any thread reads it. A relative dir is taken from the
// current directory at the time of the call and kept absolute, so call these before
// EnterRunFolder. Returns 0, or -1 with a message in error when dir is not a usable folder.
int SetConfigFolder(const std::string &dir, std::string *error = nullptr);
int SetLogFolder(const std::string &dir, std::string *error = nullptr);
// name inside the configuration (log) folder; name itself when no folder was set or when name
// is an absolute path.
std::string ConfigPath(const std::string &name);
std::string LogPath(const std::string &name);
// Absolute path of the configuration (log) folder, for messages.
std::string ConfigFolder();
std::string LogFolder();
