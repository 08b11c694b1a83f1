/*
 * Checks how the program prints and how it exits early. It covers StatusPrinter's progress and
 * attempt lines on a terminal versus a pipe, which terminal names get escape sequences, the erase
 * question's answers, and usage errors that exit with 2 before writing to standard output. The Io
 * helper connects string streams and a queue of typed lines to a CliIo, so each case can inspect
 * both streams and count how much input was read. Feed splits the tests' progress texts into phase
 * and percentage, as a run hands them to the printer.
 */
#include "cli/cli_program.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <sstream>
#include <string>

#include "cli/prompt.h"
#include "cli/status_printer.h"
#include "tests/support/sim_process.h"

namespace zev::cli {
namespace {

struct Io {
  std::ostringstream out, err;
  std::deque<std::string> input;
  // The reader pops one queued line per call and returns nullopt once the queue is empty, which
  // the prompt takes as end of input; it captures this, so an Io must stay where it was built.
  CliIo io{out, err, false, false, [this]() -> std::optional<std::string> {
             if (input.empty()) return std::nullopt;
             std::string line = input.front();
             input.pop_front();
             return line;
           }};
};

// The percentage of a progress text the tests write ("... ( 42% )"), or -1.
int PercentOf(const std::string& text) {
  const size_t open = text.rfind(" ( ");
  // The size check guards compare; the text must end in "% )", so "done" gives -1.
  if (open == std::string::npos || text.size() < 3 || text.compare(text.size() - 3, 3, "% )") != 0) return -1;
  // For "Logic: Programming ... ( 42% )" the last " ( " is at 22, and stoi reads "42% )" from
  // index 25 as 42.
  return std::stoi(text.substr(open + 3));
}

// Hands a text to the printer as the run does: progress with its phase and
// percentage, anything else as a plain text.
void Feed(StatusPrinter& printer, const std::string& text) {
  const int percent = PercentOf(text);
  if (percent < 0) {
    printer.Print(text);
  } else {
    // The phase is the text before the last " ( ", here "Logic: Programming ...".
    printer.PrintProgress(text, text.substr(0, text.rfind(" ( ")), percent);
  }
}

TEST(StatusPrinter, ProgressRewritesOneLineOnATerminalAndStepsByTenElsewhere) {
  std::vector<std::string> texts = {"Logic: Programming ..."};
  for (int p = 0; p <= 100; p += 3) texts.push_back("Logic: Programming ... ( " + std::to_string(p) + "% )");
  // A second 100% repeats the last logged text, so a pipe must not write it again.
  texts.push_back("Logic: Programming ... ( 100% )");
  texts.push_back("Logic: Verifying ... ( 0% )");  // a new phase starts its own steps
  texts.push_back("Logic: Verifying ... ( 5% )");
  texts.push_back("done");
  std::ostringstream pipe, terminal;
  StatusPrinter toPipe(pipe, false), toTerminal(terminal, true);
  for (const auto& t : texts) {
    Feed(toPipe, t);
    Feed(toTerminal, t);
  }
  toPipe.EndLine();
  toTerminal.EndLine();
  // A pipe logs each first entry into a tenth (12, 21, ...); 99 falls in the tenth already logged
  // at 90. Verifying's 5% is owed and is written only when "done" ends the phase.
  EXPECT_EQ(pipe.str(),
            "Logic: Programming ...\n"
            "Logic: Programming ... ( 0% )\nLogic: Programming ... ( 12% )\nLogic: Programming ... ( 21% )\n"
            "Logic: Programming ... ( 30% )\nLogic: Programming ... ( 42% )\nLogic: Programming ... ( 51% )\n"
            "Logic: Programming ... ( 60% )\nLogic: Programming ... ( 72% )\nLogic: Programming ... ( 81% )\n"
            "Logic: Programming ... ( 90% )\nLogic: Programming ... ( 100% )\n"
            "Logic: Verifying ... ( 0% )\nLogic: Verifying ... ( 5% )\ndone\n");
  EXPECT_EQ(pipe.str().find('\033'), std::string::npos);
  EXPECT_EQ(pipe.str().find('\r'), std::string::npos);
  const std::string t = terminal.str();
  // On a terminal every text rewrites the line with a carriage return and erase-to-end, so even 3%
  // appears; rfind at 0 tests the prefix.
  EXPECT_EQ(t.rfind("Logic: Programming ...\n\r\033[KLogic: Programming ... ( 0% )\r\033[KLogic: Programming ... ( 3% )", 0), 0u) << t;
  EXPECT_NE(t.find("\r\033[KLogic: Verifying ... ( 5% )\ndone\n"), std::string::npos) << t;
}

// Off a terminal a log must end each phase where the window did: at its
// last percentage, also where a step failed, and never with a line twice.
TEST(StatusPrinter, ALogEndsEachPhaseAtTheLastPercentageTheWindowShowed) {
  auto rows = [](const char* caption, int last) {
    std::vector<std::string> texts;
    for (int row = 0; row <= last; ++row) {
      // Integer division: row 133 gives 99, row 40 gives 29, row 14 gives 10, and row 60 gives 44.
      texts.push_back(std::string(caption) + " ( " + std::to_string(100 * row / 134) + "% )");
    }
    return texts;
  };
  auto percents = [](const std::string& log, const std::string& caption) {
    std::vector<int> found;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(caption + " ( ", 0) == 0) found.push_back(PercentOf(line));
    }
    return found;
  };
  struct Case {
    const char* what;
    std::vector<std::string> texts;
    bool messageBox;  // the failing step's message, before the closing text
    std::string closing;
    std::vector<int> logged;
  };
  const std::string programming = "Logic: Programming ...";
  std::vector<std::string> programmedThenVerifying = rows("Logic: Programming ...", 133);
  const std::vector<std::string> verifying = rows("Logic: Verifying ...", 133);
  // Programming is followed directly by Verifying: the new phase must first write Programming's
  // owed 99.
  programmedThenVerifying.insert(programmedThenVerifying.end(), verifying.begin(), verifying.end());
  // Row 14 is exactly the first row of tenth 10, so nothing is owed; rows 40 and 60 leave 29 and
  // 44 owed.
  const Case cases[] = {
      {"a phase followed by the next", programmedThenVerifying, false, "Updating firmware and logic passed!",
       {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 99}},
      {"a failure at row 40", rows("Logic: Programming ...", 40), true, "Updating firmware and logic failed!",
       {0, 10, 20, 29}},
      {"a failure on a step of ten", rows("Logic: Programming ...", 14), true, "failed!", {0, 10}},
      {"the run ends", rows("Logic: Programming ...", 60), false, "", {0, 10, 20, 30, 40, 44}},
  };
  for (const Case& c : cases) {
    std::ostringstream log;
    StatusPrinter printer(log, false);
    for (const auto& t : c.texts) Feed(printer, t);
    // Stands for the failing step's message line, which writes the owed percentage before the
    // closing text.
    if (c.messageBox) printer.EndLine();
    if (!c.closing.empty()) printer.Print(c.closing);
    printer.EndLine();
    EXPECT_EQ(percents(log.str(), programming), c.logged) << c.what << "\n" << log.str();
    if (!c.closing.empty()) {
      // The closing text must be the log's last line, so no owed percentage can land after it.
      EXPECT_EQ(log.str().substr(log.str().size() - c.closing.size() - 1), c.closing + "\n") << c.what;
    }
  }
  std::ostringstream both;
  StatusPrinter printer(both, false);
  for (const auto& t : programmedThenVerifying) Feed(printer, t);
  printer.EndLine();
  // The last phase's owed 99 comes only from the final EndLine.
  EXPECT_EQ(percents(both.str(), "Logic: Verifying ..."), (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 99}));
}

TEST(StatusPrinter, ConnectsAttemptsRewriteALineOnATerminalOnly) {
  std::ostringstream pipe, terminal;
  StatusPrinter toPipe(pipe, false), toTerminal(terminal, true);
  for (StatusPrinter* p : {&toPipe, &toTerminal}) {
    p->Print("Connecting to ZEV Loader ...");
    // The attempt line reuses the last Print text as its caption; a pipe writes nothing for
    // attempts.
    p->ShowAttempt(2, 10);
    p->ShowAttempt(3, 10);
    p->Print("Connecting to ZEV Loader passed!");
  }
  EXPECT_EQ(pipe.str(), "Connecting to ZEV Loader ...\nConnecting to ZEV Loader passed!\n");
  EXPECT_EQ(terminal.str(),
            "Connecting to ZEV Loader ...\n\r\033[KConnecting to ZEV Loader ... attempt 2 of 10"
            "\r\033[KConnecting to ZEV Loader ... attempt 3 of 10\nConnecting to ZEV Loader passed!\n");
}

TEST(StatusPrinter, OnlyATerminalThatNamesItselfGetsEscapes) {
  EXPECT_TRUE(TerminalTakesEscapes("xterm-256color"));
  EXPECT_TRUE(TerminalTakesEscapes("linux"));
  EXPECT_FALSE(TerminalTakesEscapes("dumb"));
  // Null, empty and "dumb" all mean no escapes; any other name gets them.
  EXPECT_FALSE(TerminalTakesEscapes(""));
  EXPECT_FALSE(TerminalTakesEscapes(nullptr));
}

TEST(EraseQuestion, YesOptionTerminalAndNoTerminal) {
  struct Case {
    const char* what;
    bool yes;
    bool terminal;
    std::vector<std::string> typed;
    bool answer;
    std::string errPart;
  };
  // Answers are trimmed of spaces, tabs and a trailing carriage return, then compared ignoring
  // ASCII case; an empty line or end of input means No.
  const Case cases[] = {
      {"--yes", true, false, {}, true, "answered Yes"},
      {"no terminal", false, false, {"y"}, false, "not a terminal"},
      {"typed y", false, true, {"y"}, true, "[y/N]"},
      {"typed YES with spaces", false, true, {"  YES \r"}, true, "[y/N]"},
      {"typed n", false, true, {"n"}, false, "[y/N]"},
      {"just Enter", false, true, {""}, false, "[y/N]"},
      {"end of input", false, true, {}, false, "[y/N]"},
  };
  for (const Case& c : cases) {
    Io io;
    io.io.stdinIsTerminal = c.terminal;
    io.input.assign(c.typed.begin(), c.typed.end());
    EXPECT_EQ(AnswerEraseQuestion(c.yes, io.io), c.answer) << c.what;
    // Every case, --yes and no terminal included, writes the question to standard error first.
    EXPECT_EQ(io.err.str().rfind("zevlink: Erase Flash and EPLD?", 0), 0u) << c.what << ": " << io.err.str();
    EXPECT_NE(io.err.str().find(c.errPart), std::string::npos) << c.what << ": " << io.err.str();
    if (!c.terminal) {
      // Without a terminal the answer is No without reading, so the queued line must still be
      // there.
      EXPECT_EQ(io.input.size(), c.typed.size()) << c.what << ": standard input was read";
    }
  }
}

TEST(CliMain, UsageErrorsAndBadDirectoriesExitWithTwoBeforeTouchingAnything) {
  testing::TempDir dir;
  // COM0 is outside COM1..COM256; COM25 and com25 differ only in case and name one port.
  std::ofstream(dir.File("bad-name.txt")) << "COM6\nCOM0\n";
  std::ofstream(dir.File("one-port-twice.txt")) << "COM25\ncom25\n";
  // For the empty argument list the expected text is "", which find matches anywhere, so only exit
  // 2 and the prefix are checked.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--speed", "1200", "connect"}, "is not one of"},
      {{"connect", "--port"}, "needs a value"},
      {{"--nope"}, "unknown option"},
      {{}, ""},
      {{"--files", dir.File("missing"), "connect"}, "is not a directory"},
      // A ports file takes the names --port takes, and none twice.
      {{"--ports", dir.File("bad-name.txt"), "connect"}, "--ports: COM0 is not a COM port (COM1..COM256)"},
      {{"--ports", dir.File("one-port-twice.txt"), "connect"}, "COM25 and com25 are one port"},
      {{"--port", "COM5", "--port", "com5", "connect"}, "COM5 and com5 are one port"},
  };
  for (const auto& [args, error] : cases) {
    Io io;
    EXPECT_EQ(CliMain(args, io.io), 2) << ::testing::PrintToString(args);
    // An early refusal writes only to standard error.
    EXPECT_EQ(io.out.str(), "");
    EXPECT_EQ(io.err.str().rfind("zevlink-cli: ", 0), 0u) << io.err.str();
    EXPECT_NE(io.err.str().find(error), std::string::npos) << io.err.str();
  }
  // The --port options come first, then the file's ports. (Not "com6.txt":
  // Windows takes that name for the port itself.)
  std::ofstream(dir.File("sixth-port.txt")) << "COM6\n";
  Io io;
  // "\\\\.\\COM6" in source is the device form of COM6, so it clashes with the file's COM6; the
  // message names the -p port first.
  EXPECT_EQ(CliMain({"--port", "COM5", "--ports", dir.File("sixth-port.txt"), "-p", "\\\\.\\COM6", "connect"}, io.io),
            2);
  EXPECT_NE(io.err.str().find("\\\\.\\COM6 and COM6 are one port"), std::string::npos) << io.err.str();
}

TEST(CliMain, HelpGoesToStandardOutput) {
  Io io;
  EXPECT_EQ(CliMain({"--help"}, io.io), 0);
  // Help is written exactly as HelpText gives it, with exit status 0 and nothing on standard
  // error.
  EXPECT_EQ(io.out.str(), HelpText());
  EXPECT_EQ(io.err.str(), "");
}

}  // namespace
}  // namespace zev::cli
