// The pty front end with a real terminal: with --pace a request only counts
// once its bytes would have crossed the wire, although a pseudo-terminal
// hands them over at once.

#include "sim/pty_server.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "sim/sim_codec.h"
#include "tests/support/sim_process.h"

namespace zev5sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

class Terminal {
 public:
  explicit Terminal(const std::string& path) : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
  ~Terminal() {
    if (m_fd >= 0) ::close(m_fd);
  }
  bool Raw9600() {
    termios t{};
    if (m_fd < 0 || ::tcgetattr(m_fd, &t) != 0) return false;
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&t, B9600);
    ::cfsetospeed(&t, B9600);
    return ::tcsetattr(m_fd, TCSANOW, &t) == 0;
  }
  bool Write(const Bytes& bytes) { return ::write(m_fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()); }
  // The next frame's payload, or nothing within the hang guard.
  std::optional<Bytes> Receive(std::chrono::milliseconds guard = 10s) {
    const auto deadline = SteadyClock::now() + guard;
    while (SteadyClock::now() < deadline) {
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      std::uint8_t b = 0;
      while (::read(m_fd, &b, 1) == 1)
        if (m_decoder.Feed(b) == FrameDecoder::Event::Frame) return m_decoder.Payload();
    }
    return std::nullopt;
  }

 private:
  int m_fd;
  FrameDecoder m_decoder;
};

std::chrono::microseconds At9600(std::size_t bytes) { return std::chrono::microseconds(bytes * 10'000'000 / 9600); }

// Busy-waiting the last stretch before a byte is due must not hand it out
// any earlier than sleeping does.
class PacedServer : public ::testing::TestWithParam<const char*> {};

TEST_P(PacedServer, RequestsTakeTheirTimeOnTheWireAndQueueUp) {
  zev::testing::SimProcess sim({"--pace", "--spin-us", GetParam(), "--speed", "9600", "--work-ms", "h:200"});
  ASSERT_TRUE(sim.Started()) << sim.ErrorOutput();
  Terminal port(sim.Port());
  ASSERT_TRUE(port.Raw9600());

  // ProgramMemory of 1024 bytes of 0xFF (about 1.08 s at 9600), and right
  // behind it on the same write a status probe.
  Bytes program{0x14, 0x07, 'h', 0x01, 0x04, 0x00, 0x00, 0x04, 0x00};
  program.resize(program.size() + 1024, 0xFF);
  const Bytes programFrame = EncodeFrame(program);
  Bytes wire = programFrame;
  const Bytes statusFrame = EncodeFrame({0x50, 0x01, 'r'});
  wire.insert(wire.end(), statusFrame.begin(), statusFrame.end());

  const auto start = SteadyClock::now();
  ASSERT_TRUE(port.Write(wire));
  auto first = port.Receive();
  const auto firstAt = SteadyClock::now() - start;
  ASSERT_TRUE(first);
  ASSERT_GE(first->size(), 3u);
  EXPECT_EQ((*first)[2], 'h');
  const auto firstDone = At9600(programFrame.size()) + 200ms + At9600(EncodeFrame(*first).size());
  EXPECT_GE(firstAt, firstDone) << "the whole request, the work and the answer";

  auto second = port.Receive();
  const auto secondAt = SteadyClock::now() - start;
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (Bytes{0x50, 0x01, 0x00}));
  EXPECT_GE(secondAt, firstDone + At9600(EncodeFrame(*second).size())) << "waited for the first answer";
}

INSTANTIATE_TEST_SUITE_P(SimPtyServer, PacedServer, ::testing::Values("0", "2000"));

// A serial device clears its exclusive-use flag on its last close; the
// simulator's own descriptor of the slave must not keep a killed tool's flag
// alive, nor may one opener's close clear the flag of another still there.
TEST(PtyServerExclusiveFlag, ClearedWhenTheLastOpenerHasGone) {
  zev::testing::SimProcess sim;
  ASSERT_TRUE(sim.Started()) << sim.ErrorOutput();
  ASSERT_EQ(::chmod(sim.Port().c_str(), 0666), 0);
  auto flagOf = [](int fd) {
    int excl = -1;
    return ::ioctl(fd, TIOCGEXCL, &excl) == 0 ? excl : -1;
  };
  // The holder sets the flag and is then killed, with no chance to clear it.
  int toHolder[2];
  ASSERT_EQ(::pipe(toHolder), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int fd = ::open(sim.Port().c_str(), O_RDWR | O_NOCTTY);
    const char ok = fd >= 0 && ::ioctl(fd, TIOCEXCL) == 0 ? 'y' : 'n';
    (void)!::write(toHolder[1], &ok, 1);
    while (true) ::pause();
  }
  ::close(toHolder[1]);
  char ok = 'n';
  (void)!::read(toHolder[0], &ok, 1);
  ::close(toHolder[0]);
  ASSERT_EQ(ok, 'y');

  // Another opener (root may open past the flag) comes and goes.
  const int other = ::open(sim.Port().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(other, 0);
  EXPECT_EQ(flagOf(other), 1);
  ::close(other);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sim.ErrorOutput().find("exclusive-use flag is cleared"), std::string::npos)
      << "the holder is still there\n" << sim.ErrorOutput();

  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  const auto deadline = SteadyClock::now() + 5s;
  while (sim.ErrorOutput().find("exclusive-use flag is cleared") == std::string::npos && SteadyClock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(sim.ErrorOutput().find("the last opener of " + sim.Port() + " has gone"), std::string::npos)
      << sim.ErrorOutput();

  // An ordinary user opens the port again; root would not be stopped by the flag.
  const pid_t user = ::fork();
  if (user == 0) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(2);
    const int fd = ::open(sim.Port().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    _exit(fd >= 0 ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(user, &status, 0), user);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "1: the port is still marked for exclusive use";
}

}  // namespace
}  // namespace zev5sim
