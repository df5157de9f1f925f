#pragma once
// zadiz --check FILE...: compiles each script in check-only mode and prints every error-log
// entry and the summary to stdout. Returns 0 when no file had errors, 1 otherwise.
// argv may be the whole command line: the files are the arguments after "--check" (or every
// argument that does not start with "--" when "--check" is absent, argv[0] excluded).
int RunCheckMode(int argc, char **argv);
