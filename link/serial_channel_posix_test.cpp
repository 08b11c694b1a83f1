#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "link/clock_testing.h"
#include "link/port_holders.h"
#include "link/port_holders_testing.h"
#include "link/serial_channel.h"
#include "tests/support/files.h"

namespace zev {
namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A pseudo-terminal whose slave the channel opens; the test holds the
// master (the "box" side) and, like the simulator, a slave descriptor of its own.
class Pty {
 public:
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    path = ptsname(master);
    slave = open(path.c_str(), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (slave >= 0) close(slave);
    CloseMaster();
  }
  void CloseMaster() {
    if (master >= 0) close(master);
    master = -1;
  }
  void Send(std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> v(bytes);
    ASSERT_EQ(write(master, v.data(), v.size()), static_cast<ssize_t>(v.size()));
  }
  std::vector<uint8_t> Receive(size_t n, int timeoutMs = 2000) {
    std::vector<uint8_t> out;
    auto start = Clock::now();
    while (out.size() < n && MsSince(start) < timeoutMs) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      uint8_t buf[256];
      ssize_t r = read(master, buf, sizeof buf);
      if (r > 0) out.insert(out.end(), buf, buf + r);
    }
    return out;
  }
  termios Settings() const {
    termios t{};
    tcgetattr(slave, &t);
    return t;
  }

  int master = -1;
  int slave = -1;
  std::string path;
};

// A fresh directory under /tmp, removed with everything in it.
struct TempDir {
  TempDir() {
    char pattern[] = "/tmp/zev-port-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

// Every test reads lock files from a directory of its own, never the
// system's, which may hold real locks or be missing.
class LockDirectoryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir = std::make_unique<TempDir>();
    ASSERT_FALSE(dir->path.empty());
    SetUucpLockDirectoryForTesting(dir->path);
  }
  void TearDown() override {
    SetUucpLockDirectoryForTesting("");
    dir.reset();
  }
  static std::string Path() { return dir->path; }

 private:
  static inline std::unique_ptr<TempDir> dir;
};
[[maybe_unused]] ::testing::Environment* const kLockDirectory =
    ::testing::AddGlobalTestEnvironment(new LockDirectoryEnvironment);

std::string LockFileFor(const std::string& device) {
  return LockDirectoryEnvironment::Path() + "/LCK.." + std::filesystem::path(device).filename().string();
}

std::string AsciiPid(pid_t pid) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%10d\n", static_cast<int>(pid));
  return buf;
}

std::string BinaryPid(pid_t pid) {
  int32_t value = pid;
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// The program name the holders of ports in these tests go by.
constexpr const char* kHolderName = "zev-holder";

std::string InUseBy(pid_t pid) { return "in use by another program (process " + std::to_string(pid) + ", " + kHolderName + ")"; }

constexpr const char* kEnded = "marked for exclusive use by a program that has ended";

// A process that stays alive until the test ends: a live pid other than
// ours, named kHolderName once the constructor returns.
struct LiveProcess {
  LiveProcess() {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid = fork();
    if (pid == 0) {
      prctl(PR_SET_NAME, kHolderName);
      close(ready[0]);
      close(ready[1]);
      while (true) pause();
    }
    close(ready[1]);
    char ignored;
    (void)!read(ready[0], &ignored, 1);  // end of file once the child has its name
    close(ready[0]);
  }
  ~LiveProcess() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  pid_t pid = -1;
};

pid_t DeadPid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

int ExclusiveFlag(int fd) {
  int excl = -1;
  ioctl(fd, TIOCGEXCL, &excl);
  return excl;
}

// What is at a path: "" for nothing, else the file's content.
std::string LockFileState(const std::string& path) {
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0) return "";
  return "[" + testing::ReadFile(path) + "]";
}

// The open is refused, the text names the device and the cause, and the
// port was not disturbed: its exclusive flag is still the holder's, and its
// lock file (or none) is as it was.
void ExpectRefused(const Pty& pty, const std::string& cause) {
  int exclBefore = ExclusiveFlag(pty.slave);
  const std::string lockBefore = LockFileState(LockFileFor(pty.path));
  auto channel = MakeSystemSerialChannel();
  EXPECT_EQ(channel->OpenChannel(pty.path), kPortError);
  EXPECT_EQ(channel->OpenFailureText(), pty.path + ": " + cause);
  EXPECT_EQ(ExclusiveFlag(pty.slave), exclBefore);
  EXPECT_EQ(LockFileState(LockFileFor(pty.path)), lockBefore);
}

class SerialChannelPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(pty.path.empty());
    ASSERT_GE(pty.slave, 0);
    channel = MakeSystemSerialChannel();
    ASSERT_EQ(channel->OpenChannel(pty.path), kOk);
  }
  Pty pty;
  std::unique_ptr<SerialChannel> channel;
};

TEST(SerialChannelNames, PortNamesAndSpeeds) {
  EXPECT_EQ(PortName(0), "\\\\.\\COM1");
  EXPECT_EQ(PortName(9), "\\\\.\\COM10");
  EXPECT_EQ(PortName(18), "\\\\.\\COM19");
  const std::pair<int, uint32_t> speeds[] = {{0, 9600}, {1, 19200}, {2, 38400}, {3, 57600}, {4, 115200}, {5, 9600}, {-1, 9600}};
  for (auto [index, speed] : speeds) EXPECT_EQ(LineSpeedForIndex(index), speed) << index;
}

TEST(SerialChannelNames, ComNamesResolveThroughThePortMap) {
  PortMap map = {{3, "/dev/ttyUSB0"}, {4, ""}};
  const std::pair<const char*, const char*> cases[] = {
      {"\\\\.\\COM1", "/dev/ttyS0"}, {"COM3", "/dev/ttyUSB0"}, {"\\\\.\\COM3", "/dev/ttyUSB0"},
      {"com19", "/dev/ttyS18"},       {"COM4", "/dev/ttyS3"},     {"/dev/pts/7", "/dev/pts/7"},
      {"COM", "COM"},                 {"COM0", "COM0"},           {"COM1x", "COM1x"},
      {"COMPORT", "COMPORT"},
  };
  for (auto [name, device] : cases) EXPECT_EQ(ResolvePortDevice(name, map), device) << name;
}

TEST(SerialChannelOpen, ConfiguresRaw9600WhateverThePortHadBefore) {
  Pty pty;
  termios t = pty.Settings();
  cfsetispeed(&t, B38400);
  cfsetospeed(&t, B38400);
  t.c_cflag |= PARENB | CSTOPB | CRTSCTS | HUPCL;
  t.c_iflag |= IXON | IXOFF | ICRNL;
  t.c_lflag |= ECHO | ICANON;
  ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &t), 0);

  auto channel = MakeSystemSerialChannel();
  ASSERT_EQ(channel->OpenChannel(pty.path), kOk);
  EXPECT_EQ(channel->LineSpeed(), 9600u);
  termios got = pty.Settings();
  EXPECT_EQ(cfgetospeed(&got), static_cast<speed_t>(B9600));
  EXPECT_EQ(got.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(got.c_cflag & (PARENB | CSTOPB | CRTSCTS | HUPCL), 0u);
  EXPECT_EQ(got.c_iflag & (IXON | IXOFF | ICRNL), 0u);
  EXPECT_EQ(got.c_lflag & (ECHO | ICANON), 0u);

  // Raw in both directions: every byte value passes unchanged.
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(channel->WriteBytes(all.data(), 256), kOk);
  EXPECT_EQ(pty.Receive(256), all);
  ASSERT_EQ(write(pty.master, all.data(), all.size()), 256);
  for (int i = 0; i < 256; ++i) {
    uint8_t b = 0;
    ASSERT_EQ(channel->ReadByte(1000, b), kOk) << i;
    ASSERT_EQ(b, i);
  }
}

TEST(SerialChannelOpen, FailureNamesTheDeviceAndTheCause) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  const std::string file = tmp.path + "/ttyFILE";
  testing::WriteFile(file, std::string("not a port"));
  const std::string missing = tmp.path + "/ttyMISSING";
  const PortMap map = {{7, missing}, {8, "/dev/null"}};
  const std::pair<std::string, std::string> cases[] = {
      {missing, missing + ": no such device"},
      {"/dev/does-not-exist-zev", "/dev/does-not-exist-zev: no such device"},
      {file + "/tty0", file + "/tty0: no such device"},
      {"COM7", "COM7 (" + missing + "): no such device"},
      {"\\\\.\\com7", "COM7 (" + missing + "): no such device"},
      {"/dev/null", "/dev/null: not a serial device"},
      {"COM8", "COM8 (/dev/null): not a serial device"},
      {file, file + ": not a serial device (a regular file)"},
      {tmp.path, tmp.path + ": not a serial device (a directory)"},
      {"", "no serial port given"},
  };
  auto channel = MakeSystemSerialChannel();
  for (const auto& [name, text] : cases) {
    EXPECT_EQ(channel->OpenChannel(ResolvePort(name, map)), kPortError) << name;
    EXPECT_EQ(channel->OpenFailureText(), text);
  }

  // A success clears the last reason; a second open of the same channel has one of its own.
  Pty pty;
  ASSERT_EQ(channel->OpenChannel(pty.path), kOk);
  EXPECT_EQ(channel->OpenFailureText(), "");
  EXPECT_EQ(channel->OpenChannel(missing), kPortError);
  EXPECT_EQ(channel->OpenFailureText(), missing + ": this channel already has " + pty.path + " open");
}

TEST_F(SerialChannelPty, SecondOpenerIsRefusedAndTheFirstKeepsWorking) {
  ExpectRefused(pty, "already open in this program");
  EXPECT_EQ(channel->OpenChannel(pty.path), kPortError) << "the same channel twice";
  const uint8_t out[2] = {0x41, 0x42};
  ASSERT_EQ(channel->WriteBytes(out, 2), kOk);
  EXPECT_EQ(pty.Receive(2), (std::vector<uint8_t>{0x41, 0x42}));
  pty.Send({0x55});
  uint8_t b = 0;
  ASSERT_EQ(channel->ReadByte(1000, b), kOk);
  EXPECT_EQ(b, 0x55);
}

// A SerialChannel in a process of its own that echoes every byte it reads,
// so the test can see that its port still works.
class EchoingProcess {
 public:
  explicit EchoingProcess(const std::string& path) : m_lock(LockFileFor(path)) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid = fork();
    if (pid == 0) {
      prctl(PR_SET_NAME, kHolderName);
      close(ready[0]);
      auto channel = MakeSystemSerialChannel();
      char opened = channel->OpenChannel(path) == kOk ? 'y' : 'n';
      (void)!write(ready[1], &opened, 1);
      close(ready[1]);
      while (opened == 'y') {
        uint8_t b = 0;
        ResultCode r = channel->ReadByte(60000, b);
        if (r == kOk) channel->WriteBytes(&b, 1);
        if (r == kPortLost) break;
      }
      _exit(0);
    }
    close(ready[1]);
    char answer = 'n';
    opened = read(ready[0], &answer, 1) == 1 && answer == 'y';
    close(ready[0]);
  }
  ~EchoingProcess() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      // Killed, it leaves its lock file behind; a later pseudo-terminal of
      // the same name would find it stale and take it over.
      unlink(m_lock.c_str());
    }
  }
  pid_t pid = -1;
  bool opened = false;

 private:
  std::string m_lock;
};

TEST(SerialChannelHeld, PortOfAnotherProgramIsRefusedAndItsHolderNamed) {
  Pty pty;
  EchoingProcess other(pty.path);
  ASSERT_TRUE(other.opened);
  ExpectRefused(pty, InUseBy(other.pid));
  pty.Send({0x5A, 0xA5});
  EXPECT_EQ(pty.Receive(2), (std::vector<uint8_t>{0x5A, 0xA5})) << "the other program still talks to the port";
}

// What stands in the way of an open, told without opening: the same causes
// an open would give.
TEST(PortAccess, NamesWhatWouldStopAnOpen) {
  TempDir dir;
  testing::WriteFile(dir.path + "/plain", "x");
  EXPECT_EQ(CheckPortAccess(dir.path + "/missing").problem, "no such device");
  EXPECT_EQ(CheckPortAccess(dir.path + "/plain").problem, "not a serial device (a regular file)");
  EXPECT_EQ(CheckPortAccess(dir.path).problem, "not a serial device (a directory)");
  Pty pty;
  EXPECT_EQ(CheckPortAccess(pty.path).problem, "");
  EchoingProcess other(pty.path);
  ASSERT_TRUE(other.opened);
  const PortAccess held = CheckPortAccess(pty.path);
  EXPECT_EQ(held.problem.rfind("in use by another program (process " + std::to_string(other.pid), 0), 0u)
      << held.problem;
  EXPECT_EQ(held.group, "");
}

// Nobody holds the port's lock or its lock file: the exclusive flag was left
// by a program that ended while the other side kept the terminal open.
TEST(SerialChannelHeld, ExclusiveFlagWithoutALockRefusesEvenRoot) {
  Pty pty;
  int holder = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(ioctl(holder, TIOCEXCL), 0);
  ExpectRefused(pty, kEnded);
  EXPECT_EQ(write(holder, "x", 1), 1);
  EXPECT_EQ(pty.Receive(1), (std::vector<uint8_t>{'x'}));
  ioctl(holder, TIOCNXCL);
  close(holder);
}

TEST(SerialChannelHeld, LockFileOfALiveProcessRefusesAndAStaleOneIsIgnored) {
  LiveProcess other;
  ASSERT_GT(other.pid, 0);
  const pid_t dead = DeadPid();
  const std::string inUse = InUseBy(other.pid);
  const struct {
    const char* what;
    std::string content;
    bool refused;
  } cases[] = {
      {"ascii", AsciiPid(other.pid), true},
      {"ascii without padding or line end", std::to_string(other.pid), true},
      {"binary", BinaryPid(other.pid), true},
      {"ascii, dead process", AsciiPid(dead), false},
      {"binary, dead process", BinaryPid(dead), false},
      {"our own process", AsciiPid(getpid()), false},
      {"empty", "", false},
      {"not a pid", "locked by me\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pty pty;
    const std::string lock = LockFileFor(pty.path);
    testing::WriteFile(lock, c.content);
    if (c.refused) {
      ExpectRefused(pty, inUse);
      EXPECT_NE(pty.Settings().c_lflag & ICANON, 0u) << "a locked port is not even configured";
    } else {
      auto channel = MakeSystemSerialChannel();
      EXPECT_EQ(channel->OpenChannel(pty.path), kOk) << channel->OpenFailureText();
      EXPECT_EQ(testing::ReadFile(lock), AsciiPid(getpid())) << "the stale lock was taken over";
      channel->CloseChannel();
      EXPECT_EQ(LockFileState(lock), "") << "and removed on close";
    }
    unlink(lock.c_str());
  }
}

TEST(SerialChannelHeld, LockFileCountsForTheLinkAndForTheDeviceBehindIt) {
  LiveProcess other;
  ASSERT_GT(other.pid, 0);
  TempDir tmp;
  Pty pty;
  const std::string link = tmp.path + "/ttyZEVLINK";
  ASSERT_EQ(symlink(pty.path.c_str(), link.c_str()), 0);
  for (const std::string& lockedName : {link, pty.path}) {
    SCOPED_TRACE(lockedName);
    const std::string lock = LockFileFor(lockedName);
    testing::WriteFile(lock, AsciiPid(other.pid));
    auto channel = MakeSystemSerialChannel();
    EXPECT_EQ(channel->OpenChannel(link), kPortError);
    EXPECT_EQ(channel->OpenFailureText(), link + ": " + InUseBy(other.pid));
    unlink(lock.c_str());
  }
}

// The lock file of a port: its name, its content, and who may take it.
class UucpLockFile : public ::testing::Test {
 protected:
  std::string Lock(const std::string& name) const { return LockDirectoryEnvironment::Path() + "/LCK.." + name; }
  void TearDown() override {
    for (const char* name : {"ttyREAL", "ttyLINK", "ttyZEV0"}) {
      std::error_code ignored;
      std::filesystem::remove_all(Lock(name), ignored);
    }
  }
  TempDir devices;
};

TEST_F(UucpLockFile, NamesTheDeviceBehindALinkHoldsOurIdAndGoesOnRelease) {
  const std::string real = devices.path + "/ttyREAL", link = devices.path + "/ttyLINK";
  testing::WriteFile(real, std::string());
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  const mode_t oldMask = umask(077);
  UucpLock lock;
  EXPECT_EQ(lock.Take(link), UucpLock::Outcome::kTaken);
  umask(oldMask);
  EXPECT_EQ(lock.Path(), Lock("ttyREAL"));
  EXPECT_EQ(LockFileState(Lock("ttyLINK")), "");
  EXPECT_EQ(testing::ReadFile(Lock("ttyREAL")), AsciiPid(getpid()));
  struct stat st{};
  ASSERT_EQ(lstat(Lock("ttyREAL").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "others must read the id to tell a live lock, whatever the umask";

  UucpLock second;
  EXPECT_EQ(second.Take(real), UucpLock::Outcome::kHeld) << "held by this process already";
  EXPECT_EQ(second.Holder(), getpid());
  EXPECT_EQ(second.Path(), "");

  lock.Release();
  EXPECT_EQ(LockFileState(Lock("ttyREAL")), "");
  lock.Release();  // harmless
  {
    UucpLock scoped;
    EXPECT_EQ(scoped.Take(real), UucpLock::Outcome::kTaken);
  }
  EXPECT_EQ(LockFileState(Lock("ttyREAL")), "") << "gone with its owner";
}

TEST_F(UucpLockFile, ALiveLockRefusesAndAStaleOneIsTakenOver) {
  LiveProcess other;
  ASSERT_GT(other.pid, 0);
  const pid_t dead = DeadPid();
  const std::string device = devices.path + "/ttyZEV0";
  const struct {
    const char* what;
    std::string content;
    UucpLock::Outcome outcome;
  } cases[] = {
      {"live, ascii", AsciiPid(other.pid), UucpLock::Outcome::kHeld},
      {"live, binary", BinaryPid(other.pid), UucpLock::Outcome::kHeld},
      {"dead process", AsciiPid(dead), UucpLock::Outcome::kTaken},
      {"our id from an earlier process", AsciiPid(getpid()), UucpLock::Outcome::kTaken},
      {"no process id", "garbage\n", UucpLock::Outcome::kTaken},
      {"empty", "", UucpLock::Outcome::kTaken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::WriteFile(Lock("ttyZEV0"), c.content);
    UucpLock lock;
    EXPECT_EQ(lock.Take(device), c.outcome);
    if (c.outcome == UucpLock::Outcome::kHeld) {
      EXPECT_EQ(lock.Holder(), other.pid);
      EXPECT_EQ(testing::ReadFile(Lock("ttyZEV0")), c.content) << "a live lock is left alone";
    } else {
      EXPECT_EQ(testing::ReadFile(Lock("ttyZEV0")), AsciiPid(getpid()));
      lock.Release();
      EXPECT_EQ(LockFileState(Lock("ttyZEV0")), "");
    }
    unlink(Lock("ttyZEV0").c_str());
  }
}

TEST_F(UucpLockFile, NeverWritesThroughALinkAtItsName) {
  const std::string device = devices.path + "/ttyZEV0";
  LiveProcess other;
  ASSERT_GT(other.pid, 0);
  const std::string precious = devices.path + "/precious", missing = devices.path + "/missing";
  const struct {
    const char* what;
    std::string target;
  } cases[] = {
      {"to a file", precious},
      {"to nothing", missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Even the id of a live process does not make a link a lock.
    testing::WriteFile(precious, AsciiPid(other.pid));
    ASSERT_EQ(symlink(c.target.c_str(), Lock("ttyZEV0").c_str()), 0);
    UucpLock lock;
    EXPECT_EQ(lock.Take(device), UucpLock::Outcome::kTaken);
    EXPECT_EQ(testing::ReadFile(precious), AsciiPid(other.pid)) << "the file behind the link is untouched";
    EXPECT_EQ(LockFileState(missing), "") << "nothing is made behind the link";
    struct stat st{};
    ASSERT_EQ(lstat(Lock("ttyZEV0").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link gave way to a lock file of our own";
    EXPECT_EQ(testing::ReadFile(Lock("ttyZEV0")), AsciiPid(getpid()));
    lock.Release();
    EXPECT_EQ(LockFileState(Lock("ttyZEV0")), "");
  }
}

TEST_F(UucpLockFile, WhereNoneCanBeWrittenThePortIsUsedWithout) {
  const std::string device = devices.path + "/ttyZEV0";
  // Something at the name that is no file and cannot be removed.
  ASSERT_EQ(mkdir(Lock("ttyZEV0").c_str(), 0755), 0);
  testing::WriteFile(Lock("ttyZEV0") + "/inside", std::string("x"));
  UucpLock lock;
  EXPECT_EQ(lock.Take(device), UucpLock::Outcome::kWithout);
  EXPECT_EQ(lock.Path(), "");
  EXPECT_EQ(testing::ReadFile(Lock("ttyZEV0") + "/inside"), "x");

  SetUucpLockDirectoryForTesting(devices.path + "/no-such-directory");
  EXPECT_EQ(lock.Take(device), UucpLock::Outcome::kWithout);
  Pty pty;
  auto channel = MakeSystemSerialChannel();
  EXPECT_EQ(channel->OpenChannel(pty.path), kOk) << channel->OpenFailureText();
  channel->CloseChannel();
  SetUucpLockDirectoryForTesting(LockDirectoryEnvironment::Path());
}

TEST(SerialChannelHeld, LockFileContent) {
  const std::pair<std::string, pid_t> cases[] = {
      {"      4242\n", 4242}, {"4242", 4242},    {" 17 \r\n", 17},    {BinaryPid(4242), 4242},
      {"", 0},               {"\n", 0},         {"0\n", 0},          {"-5\n", 0},
      {"12 34\n", 0},        {"12ab", 0},         {"99999999999999999999\n", 0},
      {BinaryPid(-7), 0},    {BinaryPid(0), 0}, {std::string(3, '\1'), 0},
  };
  for (const auto& [content, pid] : cases) EXPECT_EQ(ParseUucpLockPid(content), pid) << '"' << content << '"';
}

// What an unprivileged user gets from OpenChannel(path): in a child that
// drops to nobody (65534) when the tests run as root, for whom the kernel's
// permission and exclusive-open checks do not apply; in this process otherwise.
std::pair<ResultCode, std::string> OpenUnprivileged(const std::string& path) {
  if (geteuid() != 0) {
    auto channel = MakeSystemSerialChannel();
    ResultCode r = channel->OpenChannel(path);
    return {r, channel->OpenFailureText()};
  }
  int out[2];
  if (pipe(out) != 0) return {kOk, "no pipe"};
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    auto channel = MakeSystemSerialChannel();
    ResultCode r = channel->OpenChannel(path);
    std::string answer = std::to_string(r) + "\n" + channel->OpenFailureText();
    (void)!write(out[1], answer.data(), answer.size());
    _exit(0);
  }
  close(out[1]);
  std::string answer;
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) answer.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  size_t newline = answer.find('\n');
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || newline == std::string::npos) return {kOk, "the child failed"};
  return {static_cast<ResultCode>(std::stoi(answer.substr(0, newline))), answer.substr(newline + 1)};
}

TEST(SerialChannelUnprivileged, RefusalsTheKernelMakes) {
  const bool root = geteuid() == 0;
  // Not Debian's dialout: the group named is read from the device.
  const group* uucp = getgrnam("uucp");
  const std::string genericHint =
      "permission denied; serial ports usually belong to the group dialout: add yourself to it (sudo usermod -aG "
      "dialout $USER), then log in again";
  const struct {
    const char* what;
    bool needsRootAndGroup;
    std::function<void(Pty&)> prepare;
    std::string cause;
  } cases[] = {
      // The flag of a descriptor that no program holding the port owns: the
      // simulator's side of a pseudo-terminal kept it after its tool ended.
      {"exclusive flag left behind", false,
       [](Pty& pty) {
         ASSERT_EQ(ioctl(pty.slave, TIOCEXCL), 0);
         // Nobody must get as far as the exclusive-open check.
         if (geteuid() == 0) {
           ASSERT_EQ(fchmod(pty.slave, 0666), 0);
         }
       },
       kEnded},
      {"no access at all", false,
       [](Pty& pty) {
         // Root owns the slave and nobody is not root; an ordinary user owns it and loses access by the mode.
         ASSERT_EQ(fchmod(pty.slave, geteuid() == 0 ? 0600 : 0), 0);
       },
       genericHint},
      {"device of the group uucp", true,
       [uucp](Pty& pty) {
         ASSERT_EQ(fchown(pty.slave, 0, uucp->gr_gid), 0);
         ASSERT_EQ(fchmod(pty.slave, 0660), 0);
       },
       "permission denied; PORT belongs to the group uucp: add yourself to it (sudo usermod -aG uucp $USER), then "
       "log in again"},
  };
  bool skipped = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRootAndGroup && (!root || uucp == nullptr)) {
      skipped = true;
      continue;
    }
    Pty pty;
    c.prepare(pty);
    if (HasFatalFailure()) return;
    auto [result, text] = OpenUnprivileged(pty.path);
    EXPECT_EQ(result, kPortError);
    std::string cause = c.cause;
    if (size_t at = cause.find("PORT"); at != std::string::npos) cause.replace(at, 4, pty.path);
    EXPECT_EQ(text, pty.path + ": " + cause);
  }
  if (skipped) GTEST_SKIP() << "a device of a group that a user outside it cannot open needs root and a group uucp";
}

// The lock directory of these tests is root's and closed to others, as the
// system's is to a user outside its group: such a user goes on without a
// lock file, and a holder that the lock file would have named is still
// named by its flock.
TEST(SerialChannelUnprivileged, ALockDirectoryOutOfReach) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as a user the lock directory is closed to";
  {
    Pty pty;
    ASSERT_EQ(fchmod(pty.slave, 0666), 0);
    auto [result, text] = OpenUnprivileged(pty.path);
    EXPECT_EQ(result, kOk) << text;
  }
  Pty pty;
  ASSERT_EQ(fchmod(pty.slave, 0666), 0);
  EchoingProcess other(pty.path);
  ASSERT_TRUE(other.opened);
  ASSERT_NE(LockFileState(LockFileFor(pty.path)), "") << "the holder has its lock file";
  auto [result, text] = OpenUnprivileged(pty.path);
  EXPECT_EQ(result, kPortError);
  EXPECT_EQ(text, pty.path + ": " + InUseBy(other.pid));
}

TEST_F(SerialChannelPty, CloseReleasesThePortItsExclusiveFlagAndItsLockFile) {
  const std::string lock = LockFileFor(pty.path);
  EXPECT_EQ(LockFileState(lock), "[" + AsciiPid(getpid()) + "]") << "an open port has its lock file";
  channel->CloseChannel();
  int excl = -1;
  ASSERT_EQ(ioctl(pty.slave, TIOCGEXCL, &excl), 0);
  EXPECT_EQ(excl, 0) << "the flag would refuse the next non-root opener";
  EXPECT_EQ(LockFileState(lock), "");
  auto again = MakeSystemSerialChannel();
  EXPECT_EQ(again->OpenChannel(pty.path), kOk);
  channel->CloseChannel();  // closing a closed channel is harmless
  EXPECT_EQ(LockFileState(lock), "[" + AsciiPid(getpid()) + "]") << "the other channel's lock stays";
  again.reset();
  EXPECT_EQ(LockFileState(lock), "") << "a channel that goes away closes its port";
}

// A process stopped by a second Ctrl-C ends from its signal handler: the
// flags and the lock files of every port it holds (a station holds many)
// must not outlive it; one closed before goes with its own close.
TEST(SerialChannelExit, AProcessEndingAtOnceLetsGoOfFlagAndLockFileOfEveryPort) {
  for (int ports : {1, 3}) {
    std::vector<std::unique_ptr<Pty>> ptys;
    for (int i = 0; i < ports + 1; ++i) ptys.push_back(std::make_unique<Pty>());
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<std::unique_ptr<SerialChannel>> channels;
      for (auto& pty : ptys) {
        channels.push_back(MakeSystemSerialChannel());
        if (channels.back()->OpenChannel(pty->path) != kOk) _exit(2);
        if (LockFileState(LockFileFor(pty->path)) != "[" + AsciiPid(getpid()) + "]" ||
            ExclusiveFlag(pty->slave) != 1) {
          _exit(3);
        }
      }
      // The first is closed again; its slot may not keep another's port.
      channels.front()->CloseChannel();
      ReleaseHeldPortForExit();
      _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "2: not opened, 3: no lock file or flag while open";
    for (auto& pty : ptys) {
      EXPECT_EQ(ExclusiveFlag(pty->slave), 0) << pty->path << " of " << ports + 1;
      EXPECT_EQ(LockFileState(LockFileFor(pty->path)), "") << pty->path << " of " << ports + 1;
    }
  }
}

TEST_F(SerialChannelPty, BufferedBytesComeAtOnceAndSilenceWaitsTheLimit) {
  pty.Send({1, 2, 3});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (uint8_t want : {1, 2, 3}) {
    uint8_t b = 0;
    ASSERT_EQ(channel->ReadByte(0, b), kOk);
    EXPECT_EQ(b, want);
  }
  auto start = Clock::now();
  uint8_t b = 0;
  EXPECT_EQ(channel->ReadByte(200, b), kByteTimeout);
  EXPECT_GE(MsSince(start), 200);
}

TEST_F(SerialChannelPty, ByteArrivingWithinTheLimitIsReturned) {
  std::thread late([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    pty.Send({0x7E});
  });
  uint8_t b = 0;
  auto start = Clock::now();
  EXPECT_EQ(channel->ReadByte(5000, b), kOk);
  EXPECT_GE(MsSince(start), 60);
  EXPECT_EQ(b, 0x7E);
  late.join();
}

TEST_F(SerialChannelPty, LostDeviceWhenTheOtherSideCloses) {
  pty.Send({0x31});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  pty.CloseMaster();
  uint8_t b = 0;
  // What had arrived is still delivered; then the loss shows, long before the limit.
  ResultCode first = channel->ReadByte(100, b);
  EXPECT_TRUE(first == kOk || first == kDeviceGone);
  EXPECT_EQ(channel->ReadByte(30000, b), kDeviceGone);
  const uint8_t out[1] = {0};
  EXPECT_EQ(channel->WriteBytes(out, 1), kDeviceGone);
  EXPECT_EQ(channel->SetLineSpeed(115200), kDeviceGone);
  EXPECT_EQ(channel->LostText().rfind(pty.path + ": the device was removed (", 0), 0u) << channel->LostText();
  EXPECT_FALSE(channel->LastError().call.empty());
}

TEST(SerialChannelErrors, TheOsErrorOfAFailedCallIsKept) {
  auto channel = MakeSystemSerialChannel();
  EXPECT_EQ(channel->LastError().call, "");
  EXPECT_EQ(channel->OpenChannel("/dev/zevlink-no-such-port"), kPortError);
  EXPECT_EQ(channel->LastError().call, "stat");
  EXPECT_EQ(channel->LastError().code, ENOENT);
  EXPECT_EQ(channel->LastError().text, std::generic_category().message(ENOENT));
}

TEST_F(SerialChannelPty, PauseEndsWhenTheDeviceGoesAndLastsItsTimeOtherwise) {
  auto start = Clock::now();
  EXPECT_EQ(channel->Pause(150), kOk);
  EXPECT_GE(MsSince(start), 150);
  std::thread pull([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pty.CloseMaster();
  });
  // Ignoring the loss would keep this pause for its whole minute.
  EXPECT_EQ(channel->Pause(60000), kDeviceGone);
  pull.join();
  EXPECT_NE(channel->LostText().find("the device was removed"), std::string::npos);
}

TEST_F(SerialChannelPty, PurgeDropsKernelAndBufferedInput) {
  pty.Send({1, 2, 3});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  uint8_t b = 0;
  ASSERT_EQ(channel->ReadByte(100, b), kOk);  // 2 and 3 now wait in the user-space buffer
  pty.Send({4, 5});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  channel->PurgeReceive();
  EXPECT_EQ(channel->ReadByte(50, b), kByteTimeout);
  pty.Send({6});
  ASSERT_EQ(channel->ReadByte(1000, b), kOk);
  EXPECT_EQ(b, 6);
}

TEST_F(SerialChannelPty, LineSpeedChangesAndRefusals) {
  for (uint32_t speed : {19200u, 38400u, 57600u, 115200u, 9600u}) {
    ASSERT_EQ(channel->SetLineSpeed(speed), kOk) << speed;
    EXPECT_EQ(channel->LineSpeed(), speed);
  }
  ASSERT_EQ(channel->SetLineSpeed(115200), kOk);
  EXPECT_EQ(channel->SetLineSpeed(12345), kPortError);
  EXPECT_EQ(channel->SetLineSpeed(0), kPortError);
  EXPECT_EQ(channel->LineSpeed(), 115200u);
  termios got = pty.Settings();
  EXPECT_EQ(cfgetospeed(&got), static_cast<speed_t>(B115200)) << "the old speed stays";
  const uint8_t out[1] = {0x5A};
  ASSERT_EQ(channel->WriteBytes(out, 1), kOk) << "the port stays open";
  EXPECT_EQ(pty.Receive(1), (std::vector<uint8_t>{0x5A}));
}

TEST_F(SerialChannelPty, WriteThatCannotCompleteFailsAfterItsLimit) {
  // Nobody reads the master: fill the line until the kernel takes no more.
  int fd = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  // The kernel moves queued bytes on in the background and makes room again,
  // so fill until a pause no longer frees any.
  std::vector<uint8_t> chunk(4096, 0x33);
  for (bool wrote = true; wrote;) {
    wrote = false;
    while (write(fd, chunk.data(), chunk.size()) > 0 || write(fd, chunk.data(), 1) > 0) wrote = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  close(fd);
  const uint8_t out[10] = {};
  auto start = Clock::now();
  EXPECT_EQ(channel->WriteBytes(out, 10), kWriteFailed);
  EXPECT_GE(MsSince(start), 200) << "10 ms per byte + 100 ms";
}

TEST(SerialChannelClock, PauseWaitsAcrossTheTickWrap) {
  uint32_t now = TickCount();
  SetTickCountOffsetForTesting(0u - now - 50u);  // the tick count wraps 50 ms from now
  uint32_t before = TickCount();
  EXPECT_GT(before, 0xFFFFFF00u);
  auto start = Clock::now();
  SleepPause(150);
  EXPECT_GE(MsSince(start), 150);
  EXPECT_LT(TickCount(), 1000u) << "the count wrapped during the pause";
  SetTickCountOffsetForTesting(0);
}

}  // namespace
}  // namespace zev
