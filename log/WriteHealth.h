#pragma once
// Files the platform writes on its own (logs, print output) report write failures here, such as
// a full disk: the first failure of a file and its recovery are each said once, in the main log
// and on stderr, instead of output vanishing without a word.
#include <string>

// `what` names the file in the messages ("the main log msg_log.txt", "print output of line 3").
// err is the errno of the failure.
void NoteWriteFailed(const std::string &what, int err);
void NoteWriteOk(const std::string &what);
bool IsWriteFailing(const std::string &what);
// Whether any file is failing now: a successful write calls NoteWriteOk only then.
bool AnyWriteFailing();
