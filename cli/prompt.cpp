/*
 * Asks yes/no questions on the error stream. With --yes the answer is Yes at once. Without a
 * terminal or a line reader the answer is No, with a hint to give --yes. Otherwise one typed line
 * decides the answer.
 */
#include "cli/prompt.h"

#include "resources/string_table.h"
#include "text/ascii.h"

namespace zev::cli {

bool AnswerEraseQuestion(bool yes, const CliIo& io) {
  return AnswerQuestion(res::AppTitle() + ": Erase Flash and EPLD?", "erase", yes, io);
}

bool AnswerQuestion(const std::string& question, const std::string& action, bool yes, const CliIo& io) {
  if (yes) {
    io.err << question << "\nzevlink-cli: answered Yes (--yes)\n" << std::flush;
    return true;
  }
  if (!io.stdinIsTerminal || !io.readLine) {
    io.err << question << "\nzevlink-cli: answered No: standard input is not a terminal; give --yes to " << action
           << "\n" << std::flush;
    return false;
  }
  io.err << question << " [y/N] " << std::flush;
  std::optional<std::string> line = io.readLine();
  // When no line can be read, for example at end of input, the answer is No. A line break is
  // written so that the next output starts on its own line.
  if (!line) {
    io.err << '\n';
    return false;
  }
  std::string a = *line;
  while (!a.empty() && (a.back() == ' ' || a.back() == '\r' || a.back() == '\t')) a.pop_back();
  while (!a.empty() && (a.front() == ' ' || a.front() == '\t')) a.erase(a.begin());
  // Only "y" or "yes", in any letter case and after trimming, counts as Yes. An empty line or any
  // other text is No, matching the [y/N] default.
  return EqualsIgnoringAsciiCase(a, "y") || EqualsIgnoringAsciiCase(a, "yes");
}

}  // namespace zev::cli
