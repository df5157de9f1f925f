#pragma once
// File names written for a file system that ignores case (scripts name "welcome" for
// "WELCOME.wav", language folders "Chinese" for "chinese") found on one that does not.
#include <string>

// path itself when it exists; otherwise the existing path whose elements match path's without
// regard to ASCII case (an element that exists as written is taken as written; among several
// matches the first in byte order). Without such a file: path with as many of its leading folders
// matched as exist, so that a new file lands in the folder meant.
std::string MatchPathCase(const std::string &path);
