#include "records/outbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/sim_process.h"

namespace zev::records {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

std::vector<std::string> Read(const std::string& path) {
  std::vector<std::string> lines;
  std::string error;
  EXPECT_TRUE(ReadOutbox(path, lines, error)) << error;
  return lines;
}

TEST(Outbox, PathFollowsXdgStateHomeThenHome) {
  {
    testing::ScopedEnv state("XDG_STATE_HOME", "/srv/state");
    EXPECT_EQ(DefaultOutboxPath(), "/srv/state/zevlink/outbox.jsonl");
  }
  testing::ScopedEnv home("HOME", "/home/line1");
  testing::ScopedEnv relative("XDG_STATE_HOME", "state");
  EXPECT_EQ(DefaultOutboxPath(), "/home/line1/.local/state/zevlink/outbox.jsonl");
}

TEST(Outbox, KeepsRecordsInOrderAndCreatesItsFolders) {
  TempDir dir;
  const std::string path = dir.File("state/zevlink/outbox.jsonl");
  EXPECT_EQ(WhyNoOutbox(path), "");
  EXPECT_TRUE(Read(path).empty());
  std::string error;
  for (const char* line : {"{\"a\":1}", "{\"b\":2}", "{\"c\":3}"}) ASSERT_TRUE(KeepInOutbox(path, line, error)) << error;
  EXPECT_EQ(Read(path), (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}", "{\"c\":3}"}));
  struct stat st {};
  ASSERT_EQ(::stat(dir.File("state/zevlink").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Outbox, ARecordAfterALineCutShortStartsALineOfItsOwn) {
  TempDir dir;
  const std::string path = dir.File("outbox.jsonl");
  WriteFile(path, "{\"a\":1}\n{\"cut");
  std::string error;
  ASSERT_TRUE(KeepInOutbox(path, "{\"b\":2}", error)) << error;
  EXPECT_EQ(Read(path), (std::vector<std::string>{"{\"a\":1}", "{\"cut", "{\"b\":2}"}));
}

TEST(Outbox, RemovingKeepsWhatOthersAddedSinceTheRead) {
  TempDir dir;
  const std::string path = dir.File("outbox.jsonl");
  std::string error;
  for (const char* line : {"1", "2", "3"}) ASSERT_TRUE(KeepInOutbox(path, line, error));
  const std::vector<std::string> sent = Read(path);
  ASSERT_TRUE(KeepInOutbox(path, "4", error));
  ASSERT_TRUE(RemoveFromOutbox(path, {sent[0], sent[2]}, error)) << error;
  EXPECT_EQ(ReadFile(path), "2\n4\n");
}

// Writers appending while a sender takes out what it sent: every record
// not sent is still there, once, and nothing sent came back.
TEST(Outbox, AppendsFromManyThreadsSurviveRewrites) {
  TempDir dir;
  const std::string path = dir.File("outbox.jsonl");
  std::string error;
  std::vector<std::string> old;
  for (int i = 0; i < 200; ++i) {
    old.push_back("old-" + std::to_string(i));
    ASSERT_TRUE(KeepInOutbox(path, old.back(), error));
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&path, w] {
      std::string e;
      for (int i = 0; i < 50; ++i) EXPECT_TRUE(KeepInOutbox(path, "new-" + std::to_string(w) + "-" + std::to_string(i), e)) << e;
    });
  }
  for (size_t i = 0; i < old.size(); i += 20) {
    const std::vector<std::string> batch(old.begin() + static_cast<long>(i), old.begin() + static_cast<long>(i + 20));
    EXPECT_TRUE(RemoveFromOutbox(path, batch, error)) << error;
  }
  for (auto& t : writers) t.join();
  const std::vector<std::string> left = Read(path);
  EXPECT_EQ(left.size(), 200u);
  for (const std::string& line : left) EXPECT_EQ(line.rfind("new-", 0), 0u) << line;
}

TEST(Outbox, SaysWhyWhereItCannotBeKept) {
  TempDir dir;
  WriteFile(dir.File("file"), "x");
  EXPECT_NE(WhyNoOutbox(dir.File("file/zevlink/outbox.jsonl")), "");
  EXPECT_NE(WhyNoOutbox(""), "");
  ASSERT_EQ(::mkdir(dir.File("outbox.jsonl").c_str(), 0700), 0);
  EXPECT_NE(WhyNoOutbox(dir.File("outbox.jsonl")), "");
  std::string error;
  EXPECT_FALSE(KeepInOutbox(dir.File("file/zevlink/outbox.jsonl"), "{}", error));
  EXPECT_NE(error, "");
}

}  // namespace
}  // namespace zev::records
