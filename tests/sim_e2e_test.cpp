// zev5-sim as a process: its pseudo-terminal opened the way a tool opens a
// serial port, its state file, its transcript and its way out.

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "resources/product_version.h"
#include "sim/sim_codec.h"
#include "sim/state_file.h"
#include "tests/support/sim_process.h"
#include "tests/support/files.h"

namespace {

using zev::testing::ReadFile;

using Bytes = std::vector<std::uint8_t>;
using zev::testing::SimProcess;
using zev::testing::TempDir;

// Any rate not listed falls back to 9600.
speed_t Baud(std::uint32_t bps) {
  switch (bps) {
    case 19200: return B19200;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B9600;
  }
}

// A bare-bones serial client on the simulator's terminal.
class Port {
 public:
  // O_NOCTTY keeps the terminal from becoming this process's controlling terminal. O_NONBLOCK lets
  // Receive() rely on poll instead of blocking in read.
  explicit Port(const std::string& path) { m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK); }
  ~Port() {
    if (m_fd >= 0) ::close(m_fd);
  }
  bool Ok() const { return m_fd >= 0; }

  bool SetSpeed(std::uint32_t bps) {
    termios t{};
    if (::tcgetattr(m_fd, &t) != 0) return false;
    ::cfmakeraw(&t);
    // CLOCAL ignores modem control lines and CREAD enables the receiver.
    t.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&t, Baud(bps));
    ::cfsetospeed(&t, Baud(bps));
    return ::tcsetattr(m_fd, TCSANOW, &t) == 0;
  }

  void Send(const Bytes& payload) { Raw(zev5sim::EncodeFrame(payload)); }
  // ASSERT_EQ can only be used in a function returning void, which is why Raw() returns nothing.
  void Raw(const Bytes& bytes) { ASSERT_EQ(::write(m_fd, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

  // The next frame's payload, or nothing when none arrives in waitMs.
  std::optional<Bytes> Receive(int waitMs = 3000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{m_fd, POLLIN, 0};
      // A timeout or an interrupted poll loops back, and the deadline check ends the wait.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      std::uint8_t buf[4096];
      // On the non-blocking descriptor, read can return -1, in which case the loop below feeds
      // nothing.
      ssize_t n = ::read(m_fd, buf, sizeof buf);
      // m_decoder keeps its state between calls, so a frame split across reads is still assembled.
      for (ssize_t i = 0; i < n; ++i)
        if (m_decoder.Feed(buf[i]) == zev5sim::FrameDecoder::Event::Frame) return m_decoder.Payload();
    }
  }

  // Transact-style request: flag, sequence 0, length; returns the answer body.
  std::optional<Bytes> Command(const Bytes& body) {
    Bytes p;
    p.reserve(body.size() + 2);
    // The flag shares its byte with the length's high bits. A one-byte body gives 10 01, as the
    // transcript test expects.
    p.push_back(static_cast<std::uint8_t>(0x10 | (body.size() >> 8)));
    p.push_back(static_cast<std::uint8_t>(body.size() & 0xFF));
    for (std::uint8_t b : body) p.push_back(b);
    Send(p);
    auto answer = Receive();
    if (!answer || answer->size() < 2) return std::nullopt;
    // The two header bytes are dropped. For the answer "10 02 6A 13" the body is {0x6A, 0x13}.
    return Bytes(answer->begin() + 2, answer->end());
  }

 private:
  int m_fd = -1;
  zev5sim::FrameDecoder m_decoder;
};

// The simulator echoes this frame back unchanged, and the tests use that echo to see whether they
// are heard at the current speed.
const Bytes kHello{0x00, 0x01, 0x01};

TEST(SimProcessEndToEnd, BoxSurvivesReopenAndIsSavedOnStop) {
  TempDir dir;
  const std::string state = dir.File("box.state");
  {
    std::ofstream prepared(state);
    // The flash line puts 00 at 0x1080000 and 11 at 0x1080001. The serial comes from the identity
    // section rather than from an option.
    prepared << "[identity]\nserial = 20012345\n[flash]\n01080000: 00 11\n";
  }
  const std::string link = dir.File("zev5");
  SimProcess sim({"--state", state, "--link", link, "--loader-version", "0x0105"});
  ASSERT_TRUE(sim.Started()) << sim.ErrorOutput();
  {
    Port port(link);
    ASSERT_TRUE(port.Ok());
    ASSERT_TRUE(port.SetSpeed(9600));
    port.Send(kHello);
    EXPECT_EQ(port.Receive(), kHello);
    // After 'h' come a big-endian address (0x01040000), a two-byte count (4) and the data. The
    // checks below read 0xAA back at 0x1040000 and 0x1040003.
    auto a = port.Command({'h', 0x01, 0x04, 0x00, 0x00, 0x00, 0x04, 0xAA, 0x55, 0x55, 0xAA});
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)[1], 0) << "programmed";
  }
  // The tool has closed the port; the box is still there when it comes back.
  Port again(sim.Port());
  ASSERT_TRUE(again.Ok());
  ASSERT_TRUE(again.SetSpeed(9600));
  auto id = again.Command({'d'});
  ASSERT_TRUE(id);
  // 15 bytes: the loader version 0x0105 in bytes 1 and 2, and the eight serial characters from
  // byte 7 on.
  ASSERT_EQ(id->size(), 15u);
  EXPECT_EQ((*id)[1], 0x01);
  EXPECT_EQ((*id)[2], 0x05);
  EXPECT_EQ(std::string(id->begin() + 7, id->end()), "20012345");

  EXPECT_EQ(sim.Stop(), 0);
  struct stat st {};
  EXPECT_NE(::lstat(link.c_str(), &st), 0) << "the symlink is removed on exit";
  zev5sim::Device box;
  std::string error;
  ASSERT_TRUE(zev5sim::LoadState(state, box, error)) << error;
  EXPECT_EQ(box.FlashByte(0x1040000), 0xAA);
  EXPECT_EQ(box.FlashByte(0x1040003), 0xAA);
  EXPECT_EQ(box.FlashByte(0x1080001), 0x11) << "the prepared flash is kept";
  EXPECT_EQ(box.Serial(), "20012345");
}

TEST(SimProcessEndToEnd, ChangesReachTheStateFileWhileRunning) {
  TempDir dir;
  const std::string state = dir.File("box.state");
  SimProcess sim({"--state", state});
  ASSERT_TRUE(sim.Started());
  Port port(sim.Port());
  ASSERT_TRUE(port.SetSpeed(9600));
  ASSERT_TRUE(port.Command({'h', 0x01, 0x0D, 0x00, 0x00, 0x00, 0x02, 0x12, 0x34}));
  bool saved = false;
  // Polls for up to 100 × 50 ms, that is 5 seconds.
  for (int i = 0; i < 100 && !saved; ++i) {
    saved = ReadFile(state).find("010D0000: 12 34") != std::string::npos;
    if (!saved) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(saved) << ReadFile(state);
  sim.Kill();  // no chance to save on the way out
  // The bytes were already on disk before the kill, so they survive it.
  EXPECT_NE(ReadFile(state).find("010D0000: 12 34"), std::string::npos);
}

TEST(SimProcessEndToEnd, StateIsSavedOnRequest) {
  TempDir dir;
  const std::string state = dir.File("box.state");
  SimProcess sim({"--state", state, "--serial", "87654321"});
  ASSERT_TRUE(sim.Started());
  // The state file exists but stays empty until there is something to save.
  ASSERT_TRUE(ReadFile(state).empty()) << "nothing changed, nothing saved yet";
  ::kill(sim.Pid(), SIGUSR1);
  bool saved = false;
  for (int i = 0; i < 100 && !saved; ++i) {
    saved = ReadFile(state).find("87654321") != std::string::npos;
    if (!saved) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(saved);
  Port port(sim.Port());
  ASSERT_TRUE(port.SetSpeed(9600));
  port.Send(kHello);
  EXPECT_EQ(port.Receive(), kHello) << "still serving after the save";
}

TEST(SimProcessEndToEnd, BytesAtAnotherSpeedAreNotHeardUntilNegotiated) {
  SimProcess sim({"--speed", "9600"});
  ASSERT_TRUE(sim.Started());
  Port port(sim.Port());
  ASSERT_TRUE(port.SetSpeed(115200));
  port.Send(kHello);
  // A short wait is enough, since at the wrong speed no answer comes at all.
  EXPECT_FALSE(port.Receive(300));

  ASSERT_TRUE(port.SetSpeed(9600));
  port.Send(kHello);
  ASSERT_EQ(port.Receive(), kHello);
  // This request is echoed like the hello, and afterwards the loader is heard only at 115200.
  port.Send({0x00, 0x05, 0x03, 0x00, 0x01, 0xC2, 0x00});
  EXPECT_EQ(port.Receive(), (Bytes{0x00, 0x05, 0x03, 0x00, 0x01, 0xC2, 0x00}));
  // The loader has moved: 9600 is garbage now.
  port.Send(kHello);
  EXPECT_FALSE(port.Receive(300));
  ASSERT_TRUE(port.SetSpeed(115200));
  port.Send(kHello);
  EXPECT_EQ(port.Receive(), kHello);
  auto status = port.Command({'r'});
  ASSERT_TRUE(status);
  // The status answer's body is the single byte 0x00.
  EXPECT_EQ(*status, Bytes{0x00});
}

TEST(SimProcessEndToEnd, ExitOnStartEndsTheProcessAfterTheAnswer) {
  SimProcess sim({"--exit-on-start"});
  ASSERT_TRUE(sim.Started());
  Port port(sim.Port());
  ASSERT_TRUE(port.SetSpeed(9600));
  // With --exit-on-start, the answer to 'q' is still sent before the process ends.
  auto a = port.Command({'q'});
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)[0], 'q');
  siginfo_t info{};
  bool exited = false;
  // Polls for up to 200 × 25 ms, that is 5 seconds.
  for (int i = 0; i < 200 && !exited; ++i) {
    // With WNOHANG and no child that has exited yet, waitid can return 0, so si_pid is cleared to
    // tell the two cases apart.
    info.si_pid = 0;
    // WNOWAIT leaves the child for SimProcess to reap.
    exited = ::waitid(P_PID, static_cast<id_t>(sim.Pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
    if (!exited) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(exited);
  EXPECT_EQ(info.si_code, CLD_EXITED);
  EXPECT_EQ(info.si_status, 0);
}

TEST(SimProcessEndToEnd, TranscriptListsRequestsAndAnswers) {
  TempDir dir;
  const std::string transcript = dir.File("wire.log");
  SimProcess sim({"--transcript", transcript});
  ASSERT_TRUE(sim.Started());
  Port port(sim.Port());
  ASSERT_TRUE(port.SetSpeed(9600));
  ASSERT_TRUE(port.Command({'j'}));
  EXPECT_EQ(sim.Stop(), 0);
  std::string log = ReadFile(transcript);
  // The request 'j' appears in the transcript as 6A after its two header bytes.
  EXPECT_NE(log.find("rx 10 01 6A"), std::string::npos) << log;
  EXPECT_NE(log.find("tx 10 02 6A 13"), std::string::npos) << log;
}

TEST(SimProcessEndToEnd, RefusesToStartWithABrokenStateFileOrOption) {
  TempDir dir;
  const std::string state = dir.File("box.state");
  {
    std::ofstream broken(state);
    broken << "[flash]\n00001000: 00\n";
  }
  SimProcess bad({"--state", state});
  EXPECT_FALSE(bad.Started());
  EXPECT_NE(bad.ErrorOutput().find("line 2"), std::string::npos) << bad.ErrorOutput();
  EXPECT_EQ(ReadFile(state), "[flash]\n00001000: 00\n") << "a state it could not read is not overwritten";

  SimProcess unknown({"--no-such-option"});
  EXPECT_FALSE(unknown.Started());
  EXPECT_NE(unknown.ErrorOutput().find("--no-such-option"), std::string::npos);
}

// The simulator tells its version as the tool's programs do.
TEST(SimProcessEndToEnd, VersionIsTheToolsInTheToolsForm) {
  for (const char* option : {"--version", "-V"}) {
    // The path is single-quoted so that popen's shell takes it as one word.
    const std::string command = "'" + zev::testing::SimExecutable() + "' " + option;
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    // Reads until end of file, so the whole output is captured however it is chunked.
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    // pclose returns the command's wait status, which is 0 only on a clean exit with status 0.
    EXPECT_EQ(pclose(p), 0) << option;
    EXPECT_EQ(out, std::string("zev5-sim ") + zev::res::ProductVersion() + " (ZEV5 ARM11/Cortex)\n") << option;
  }
}

}  // namespace
