#pragma once
// Client side of the simulator's control socket: sends one command line, returns the reply.
#include <string>

// Returns false when the socket cannot be reached (reply then holds the reason).
bool SendSimControl(const std::string &ctlPath, const std::string &command, std::string &reply);
