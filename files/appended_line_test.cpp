/*
 * Checks the append on both systems. Long lines from threads writing at the same time stay whole
 * and keep each writer's order. Paths that cannot take a line are refused with a reason, and
 * nothing is created. WhyNotAppendable gives its answer without making anything, and names beyond
 * ASCII work. Each test works in its own TempDir. Paths are built as UTF-8 strings and go through
 * PathFromUtf8 wherever std::filesystem checks them.
 */
#include "files/appended_line.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/sim_process.h"
#include "text/utf8_path.h"

namespace zev {
namespace {

using testing::TempDir;

// Far longer than any buffer a writer might cut a line into, so that lines
// written in pieces would interleave.
std::string LongLine(int writer, int n) {
  // The prefix {"writer": is 10 characters, so the writer's digit sits at index 10, where the
  // check below reads it. This holds only for writers 0 to 9.
  std::string body = "{\"writer\":" + std::to_string(writer) + ",\"n\":" + std::to_string(n) + ",\"pad\":\"";
  // A letter for each writer, so a piece of one writer's line inside another's would show.
  body += std::string(200000, static_cast<char>('a' + writer));
  return body + "\"}\n";
}

TEST(AppendWholeLine, LinesOfWritersAtTheSameTimeStayWholeAndAllArrive) {
  TempDir dir;
  const std::string path = dir.File("runs.jsonl");
  // An earlier line that must stay as it is.
  ASSERT_TRUE([&] {
    std::string error;
    return AppendWholeLine(path, "first\n", error);
  }());
  // 60 lines of about 200 KB each, written by 6 threads at once.
  constexpr int kWriters = 6, kLines = 10;
  std::vector<std::thread> writers;
  std::vector<std::string> errors(kWriters);
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int n = 0; n < kLines; ++n) {
        std::string error;
        // Each thread writes only its own slot, so no two threads touch the same string.
        if (!AppendWholeLine(path, LongLine(w, n), error)) errors[static_cast<size_t>(w)] = error;
      }
    });
  }
  for (auto& t : writers) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");

  std::istringstream lines(testing::ReadFile(path));
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, "first");
  // The map starts each writer at 0, and every line found must be that writer's next n.
  std::map<int, int> next;  // each writer's lines arrive in its own order
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    // A line too short to hold the digit gives -1 and fails the check.
    const int w = line.size() > 10 ? line[10] - '0' : -1;
    ASSERT_TRUE(w >= 0 && w < kWriters) << line.substr(0, 40);
    const int n = next[w]++;
    // The whole line must match, so any interleaving or reordering shows here.
    ASSERT_EQ(line + "\n", LongLine(w, n)) << "writer " << w << " line " << n << " is not whole";
  }
  // 6 × 10 lines, none lost.
  EXPECT_EQ(count, kWriters * kLines);
}

TEST(AppendWholeLine, WhatCannotBeAppendedToIsNamedAndNothingIsCreated) {
  TempDir dir;
  std::filesystem::create_directory(PathFromUtf8(dir.File("a directory")));
  struct Case {
    const char* what;
    std::string path;
  };
  const Case cases[] = {
      {"a missing directory", dir.File("missing/runs.jsonl")},
      {"a directory", dir.File("a directory")},
      {"no name", ""},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(AppendWholeLine(c.path, "{}\n", error)) << c.what;
    // The error must begin with the path and ": ", which for the empty name is just ": ".
    EXPECT_EQ(error.rfind(c.path + ": ", 0), 0u) << c.what << ": " << error;
    EXPECT_GT(error.size(), c.path.size() + 2) << c.what << ": the reason is given";
  }
  // The open's create did not make the missing folder.
  EXPECT_FALSE(std::filesystem::exists(PathFromUtf8(dir.File("missing"))));
}

// Asked before a run starts: the answer must be the one the append would
// give at the end, and asking must make nothing.
TEST(AppendWholeLine, WhetherItCouldAppendIsToldWithoutMakingAnything) {
  TempDir dir;
  testing::WriteFile(dir.File("runs.jsonl"), "earlier\n");
  std::filesystem::create_directory(PathFromUtf8(dir.File("a folder")));
  struct Case {
    const char* what;
    std::string path;
    std::string why;  // its start; "" when it could append
  };
  const Case cases[] = {
      {"an existing file", dir.File("runs.jsonl"), ""},
      {"a new file", dir.File("new.jsonl"), ""},
      {"a folder", dir.File("a folder"), "it is a directory"},
      {"a missing folder", dir.File("missing/runs.jsonl"), "cannot create it in " + dir.File("missing") + ": "},
      {"no name", "", "no file name given"},
  };
  for (const Case& c : cases) {
    const std::string why = WhyNotAppendable(c.path);
    if (c.why.empty()) {
      EXPECT_EQ(why, "") << c.what;
    } else {
      EXPECT_EQ(why.rfind(c.why, 0), 0u) << c.what << ": " << why;
      // A prefix ending in a space means the system's text follows; any other prefix is the whole
      // fixed reason.
      if (c.why.back() == ' ') {
        EXPECT_GT(why.size(), c.why.size()) << c.what << ": the system's reason follows";
      } else {
        EXPECT_EQ(why, c.why) << c.what;
      }
    }
  }
  // Asking about a new file did not create it.
  EXPECT_FALSE(std::filesystem::exists(PathFromUtf8(dir.File("new.jsonl"))));
  EXPECT_FALSE(std::filesystem::exists(PathFromUtf8(dir.File("missing"))));
  EXPECT_EQ(testing::ReadFile(dir.File("runs.jsonl")), "earlier\n");
}

TEST(AppendWholeLine, ANameOutsideAsciiIsCreatedAndAppendedTo) {
  TempDir dir;
  // A name given as UTF-8 bytes beyond ASCII.
  const std::string path = dir.File("L\xC3\xA4ufe \xCE\xA9.jsonl");
  std::string error;
  ASSERT_TRUE(AppendWholeLine(path, "1\n", error)) << error;
  // The second append must find the same file again, not create another one under a changed name.
  ASSERT_TRUE(AppendWholeLine(path, "2\n", error)) << error;
  EXPECT_EQ(testing::ReadFile(path), "1\n2\n");
}

}  // namespace
}  // namespace zev
