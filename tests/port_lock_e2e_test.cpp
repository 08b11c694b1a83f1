// zevlink-cli killed while it holds the box's port, and a port whose
// exclusive-use flag no program holds: the next user, root or not, gets the
// port or a cause that is true. Root is not stopped by the flag, so the
// later runs are made as an ordinary user.

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cli_box_fixture.h"
#include "tests/support/cli_process.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"

namespace zev {
namespace {

using testing::CliResult;
using testing::ScopedEnv;

constexpr const char* kFlagCleared = "its exclusive-use flag is cleared";
constexpr uid_t kNobody = 65534;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class PortLockEndToEnd : public testing::CliBoxTest {
 protected:
  void SetUp() override {
    CliBoxTest::SetUp();
    // A lock directory like the system's (everyone writes, nobody removes
    // another's file), of this test's own.
    ASSERT_EQ(::chmod(locks.Path().c_str(), 01777), 0);
    lockDir = std::make_unique<ScopedEnv>("ZEVLINK_LOCK_DIR", locks.Path());
    // The ordinary user reads and writes the settings and the files too.
    for (const std::string& dir : {config.Path(), files.Path()}) ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  }

  void StartSharedSim(std::vector<std::string> args = {}) {
    StartSim(std::move(args));
    ASSERT_EQ(::chmod(sim->Port().c_str(), 0666), 0) << "the ordinary user must reach the port";
  }

  // zevlink-cli as user 65534 with no groups; the test's own user when it
  // is not root.
  CliResult CliAsOrdinaryUser(std::vector<std::string> args) {
    if (::geteuid() != 0) return Cli(std::move(args));
    const std::string wrapper = scripts.File("as-nobody");
    testing::WriteFile(wrapper, "#!/bin/sh\nexec setpriv --reuid=" + std::to_string(kNobody) + " --regid=" +
                                    std::to_string(kNobody) + " --clear-groups '" + testing::CliExecutable() +
                                    "' \"$@\"\n");
    EXPECT_EQ(::chmod(wrapper.c_str(), 0755), 0);
    ScopedEnv cli("ZEVLINK_CLI", wrapper);
    return Cli(std::move(args));
  }

  static bool HaveSetpriv() { return ::geteuid() != 0 || std::system("setpriv --version >/dev/null 2>&1") == 0; }

  // The exclusive-use flag of the box's port as root sees it (root may open
  // a port that has it set).
  int ExclusiveFlag() {
    const int fd = ::open(sim->Port().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    int excl = -1;
    if (::ioctl(fd, TIOCGEXCL, &excl) != 0) excl = -1;
    ::close(fd);
    return excl;
  }

  // Until `done` holds or five seconds have passed.
  static bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  std::vector<std::string> LockFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(locks.Path())) names.push_back(entry.path().filename());
    return names;
  }

  testing::TempDir locks, scripts;
  std::unique_ptr<ScopedEnv> lockDir;
};

TEST_F(PortLockEndToEnd, ARunKilledMidWayLeavesThePortToTheNextUser) {
  if (::geteuid() == 0 && !HaveSetpriv()) GTEST_SKIP() << "setpriv is needed to run as an ordinary user";
  // Connect's second request is answered after three seconds: the run is
  // killed while it waits.
  StartSharedSim({"--delay", "2:3000"});
  const std::string lockName = "LCK.." + std::filesystem::path(sim->Port()).filename().string();
  bool killed = false;
  int flagWhileHeld = -1;
  std::vector<std::string> locksWhileHeld;
  CliResult first = Cli({"connect"}, [&](const std::string& out) {
    if (killed || !Contains(out, "Connecting to ZEV Loader ...")) return;
    // The port is open once its flag is set.
    WaitFor([&] { return ExclusiveFlag() == 1; });
    flagWhileHeld = ExclusiveFlag();
    locksWhileHeld = LockFiles();
    killed = ::kill(testing::RunningCliPid(), SIGKILL) == 0;
  });
  ASSERT_TRUE(killed) << first.out;
  EXPECT_EQ(first.exitStatus, -1) << "killed, not ended";
  EXPECT_EQ(flagWhileHeld, 1) << "the run held the port for exclusive use";
  EXPECT_EQ(locksWhileHeld, std::vector<std::string>{lockName}) << "and had its lock file";

  // The box's side notices that its client has gone, as a device's last
  // close would.
  EXPECT_TRUE(WaitFor([&] { return Contains(sim->ErrorOutput(), kFlagCleared); })) << sim->ErrorOutput();

  CliResult second = CliAsOrdinaryUser({"connect"});
  EXPECT_EQ(second.exitStatus, 0) << second.err;
  EXPECT_TRUE(second.OutHas("Connecting to ZEV Loader passed!")) << second.out;
  // The killed run's lock file is stale, but another user's in a directory
  // like /var/lock: the ordinary user could neither remove it nor needed to.
  EXPECT_EQ(LockFiles(), std::vector<std::string>{lockName});

  CliResult third = Cli({"connect"});
  EXPECT_EQ(third.exitStatus, 0) << third.err;
  EXPECT_TRUE(LockFiles().empty()) << "the stale lock was taken over, and ours removed on the way out";
}

TEST_F(PortLockEndToEnd, ARunStoppedBySignalsLeavesNoLockFileAndNoFlag) {
  struct Case {
    const char* what;
    std::vector<int> signals;
  };
  const Case cases[] = {
      {"SIGTERM: the run ends through its failure path", {SIGTERM}},
      {"a second Ctrl-C: the process ends at once", {SIGINT, SIGINT}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartSharedSim({"--delay", "2:3000"});
    bool sent = false;
    bool lockWhileHeld = false;
    CliResult r = Cli({"connect"}, [&](const std::string& out) {
      if (sent || !Contains(out, "Connecting to ZEV Loader ...")) return;
      WaitFor([&] { return ExclusiveFlag() == 1; });
      lockWhileHeld = LockFiles().size() == 1;
      for (int sig : c.signals) {
        sent = ::kill(testing::RunningCliPid(), sig) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    ASSERT_TRUE(sent) << r.out;
    EXPECT_TRUE(lockWhileHeld);
    EXPECT_EQ(r.exitStatus, 130) << r.err;
    EXPECT_TRUE(LockFiles().empty());
    EXPECT_EQ(ExclusiveFlag(), 0);
    EXPECT_EQ(sim->ErrorOutput().find(kFlagCleared), std::string::npos) << "the tool cleared it itself";
  }
}

TEST_F(PortLockEndToEnd, AFlagThatNoProgramHoldsIsNamedAsLeftBehind) {
  if (::geteuid() == 0 && !HaveSetpriv()) GTEST_SKIP() << "setpriv is needed to run as an ordinary user";
  StartSharedSim();
  // A descriptor that sets the flag but holds neither the port's lock nor a
  // lock file, as a program killed while the other side stays open leaves it.
  const int flagged = ::open(sim->Port().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(flagged, 0);
  ASSERT_EQ(::ioctl(flagged, TIOCEXCL), 0);
  CliResult refused = CliAsOrdinaryUser({"connect"});
  EXPECT_EQ(refused.exitStatus, 3) << refused.err;
  EXPECT_TRUE(Contains(refused.err, sim->Port() + ": marked for exclusive use by a program that has ended")) << refused.err;
  EXPECT_FALSE(Contains(refused.err, "in use by another program")) << refused.err;
  EXPECT_TRUE(LockFiles().empty());

  // Its last close is the end of that opener: the box's side clears the flag.
  ::close(flagged);
  EXPECT_TRUE(WaitFor([&] { return Contains(sim->ErrorOutput(), kFlagCleared); })) << sim->ErrorOutput();
  CliResult free = CliAsOrdinaryUser({"connect"});
  EXPECT_EQ(free.exitStatus, 0) << free.err;
}

}  // namespace
}  // namespace zev
