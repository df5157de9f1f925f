#pragma once
#include <functional>

// Process exit status after an ordinary shutdown, and after Exit with a non-zero argument
// (a supervisor such as systemd is told not to restart the platform).
inline constexpr int kExitStatusNormal = 0;
inline constexpr int kExitStatusNoRestart = 10;

// The status the process ends with once it has shut down. Thread-safe; the last request wins.
void RequestExitStatus(int status);
int RequestedExitStatus();

// Asks the running application for its orderly shutdown (the same path as `zadiz --ctl quit`).
// The script builtin Exit(x) does: if x != 0, RequestExitStatus(kExitStatusNoRestart); then
// PostSysQuit(). Returns false when no application has installed a handler.
bool PostSysQuit();
// Installed by the application; pass nullptr to remove. The handler must not block.
void SetSysQuitHandler(std::function<void()> handler);

// Set once the application has been asked to quit, before its orderly shutdown starts; long
// start-up waits (the board server's discovery and device opening) poll it to stop early.
void NoteQuitRequested();
bool QuitWasRequested();
