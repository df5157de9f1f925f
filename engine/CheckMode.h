#pragma once
#include <functional>
#include <string>
#include <vector>

// zadiz --check FILE...: compiles each script in check-only mode and prints every error-log
// entry and the summary to stdout. Returns 0 when no file had errors, 1 otherwise.
// argv may be the whole command line: the files are the arguments after "--check" (or every
// argument that does not start with "--" when "--check" is absent, argv[0] excluded).
int RunCheckMode(int argc, char **argv);

// The same for a list of files. When explain is given, every printed entry is followed by what
// explain returns for it (nothing when it returns an empty text); the entries stay as they are.
int RunCheckFiles(const std::vector<std::string> &files,
                  const std::function<std::string(const std::string &entry)> &explain = {});
