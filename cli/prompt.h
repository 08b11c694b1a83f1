#pragma once
// The questions the window asks in a message box, asked at the command line.

#include <string>

#include "cli/cli_io.h"

namespace zev::cli {

// The answer to `question`, as shown on `err`: Yes with --yes; otherwise
// asked on the terminal; declined, with a note on `err` that --yes would
// `action` ("erase"), when standard input is not a terminal. True for Yes.
bool AnswerQuestion(const std::string& question, const std::string& action, bool yes, const CliIo& io);
// AnswerQuestion for "Erase Flash and EPLD?".
bool AnswerEraseQuestion(bool yes, const CliIo& io);

}  // namespace zev::cli
