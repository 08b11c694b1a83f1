#include "sim/pty_server.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "sim/device.h"
#include "sim/protocol.h"
#include "sim/state_file.h"

namespace zev5sim {

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }
// SIGUSR1 asks for the state file now, so a box can be inspected mid-run.
volatile std::sig_atomic_t g_saveRequested = 0;
void OnSaveSignal(int) { g_saveRequested = 1; }

std::uint32_t SpeedFromTermios(speed_t s) {
  switch (s) {
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return 0;
  }
}

speed_t TermiosSpeed(std::uint32_t bps) {
  switch (bps) {
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B9600;
  }
}

void Log(const char* fmt, const std::string& a = {}, const std::string& b = {}) {
  std::fprintf(stderr, "zev5-sim: ");
  std::fprintf(stderr, fmt, a.c_str(), b.c_str());
  std::fputc('\n', stderr);
}

class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }
  void reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd;
};

class Transcript {
 public:
  bool Open(const std::string& path) {
    m_file = std::fopen(path.c_str(), "w");
    m_start = Clock::now();
    return m_file != nullptr;
  }
  ~Transcript() {
    if (m_file) std::fclose(m_file);
  }
  void Write(const char* direction, const std::vector<std::uint8_t>& payload) {
    if (!m_file) return;
    double t = std::chrono::duration<double>(Clock::now() - m_start).count();
    std::fprintf(m_file, "%10.3f %s", t, direction);
    for (std::uint8_t b : payload) std::fprintf(m_file, " %02X", b);
    std::fputc('\n', m_file);
    std::fflush(m_file);
  }

 private:
  std::FILE* m_file = nullptr;
  Clock::time_point m_start;
};

// The symlink of --link, removed on the way out if it is still ours.
class LinkGuard {
 public:
  ~LinkGuard() {
    if (m_link.empty()) return;
    char buf[4096];
    ssize_t n = ::readlink(m_link.c_str(), buf, sizeof buf - 1);
    if (n > 0 && std::string(buf, static_cast<std::size_t>(n)) == m_target) ::unlink(m_link.c_str());
  }
  bool Make(const std::string& link, const std::string& target) {
    struct stat st {};
    if (::lstat(link.c_str(), &st) == 0) {
      // A stale link from an earlier run may go; anything else is not ours.
      if (!S_ISLNK(st.st_mode)) {
        Log("--link %s exists and is not a symlink", link);
        return false;
      }
      ::unlink(link.c_str());
    }
    if (::symlink(target.c_str(), link.c_str()) != 0) {
      Log("cannot create symlink %s: %s", link, std::strerror(errno));
      return false;
    }
    m_link = link;
    m_target = target;
    return true;
  }

 private:
  std::string m_link;
  std::string m_target;
};

// A serial device forgets its exclusive-use flag on its last close; a
// pseudo-terminal keeps it while any descriptor is open, ours included, and
// a tool killed before it could clear the flag would lock every later
// non-root opener out. The kernel reports every last close of an open file
// of the slave's node (whichever name it was reached by); whether that was
// the last opener is told by the processes' descriptors, not by counting
// the reports, which the kernel merges when they come in a row.
class SlaveCloseWatch {
 public:
  ~SlaveCloseWatch() {
    if (m_fd >= 0) ::close(m_fd);
  }
  // Before anyone knows the slave's name. A system without inotify runs
  // without the watch.
  void Start(const std::string& slavePath) {
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd >= 0 && ::inotify_add_watch(m_fd, slavePath.c_str(), IN_CLOSE) < 0) {
      ::close(m_fd);
      m_fd = -1;
    }
    if (m_fd < 0) {
      Log("cannot watch %s for its openers (%s): a killed tool's exclusive flag stays", slavePath,
          std::strerror(errno));
    }
  }
  int Fd() const { return m_fd; }
  // Reads what the kernel reported: true when a descriptor was closed (or
  // reports were lost).
  bool SomeoneClosed() {
    bool closed = false;
    alignas(inotify_event) char buf[4096];
    while (true) {
      ssize_t n = ::read(m_fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        inotify_event event;
        std::memcpy(&event, buf + at, sizeof event);
        at += static_cast<ssize_t>(sizeof event + event.len);
        if (event.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_Q_OVERFLOW)) closed = true;
      }
    }
    return closed;
  }

 private:
  int m_fd = -1;
};

// Whether a process other than this one has the terminal `device` open, as
// far as /proc shows the descriptors (all of them to root, a user's own to
// a user).
bool OthersHoldTerminal(dev_t device) {
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return false;
  const std::string self = std::to_string(::getpid());
  bool held = false;
  while (!held) {
    const dirent* p = ::readdir(processes);
    if (p == nullptr) break;
    if (p->d_name[0] < '1' || p->d_name[0] > '9' || self == p->d_name) continue;
    const std::string fdDir = std::string("/proc/") + p->d_name + "/fd";
    DIR* fds = ::opendir(fdDir.c_str());
    if (fds == nullptr) continue;
    while (const dirent* f = ::readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      struct stat st {};
      if (::stat((fdDir + "/" + f->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device) {
        held = true;
        break;
      }
    }
    ::closedir(fds);
  }
  ::closedir(processes);
  return held;
}

bool SaveNow(const SimOptions& o, Device& device) {
  if (o.state.empty()) return true;
  std::string error;
  if (!SaveState(o.state, device, error)) {
    Log("%s", error);
    return false;
  }
  device.ClearChanged();
  return true;
}

}  // namespace

int RunSimulator(const SimOptions& o) {
  // The simulator stands for the wire and the loader: the kernel's default
  // timer slack (50 us a wake-up) would be charged to the tool in every
  // paced transaction.
  (void)::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  Device device;
  if (!o.state.empty() && ::access(o.state.c_str(), F_OK) == 0) {
    std::string error;
    if (!LoadState(o.state, device, error)) {
      Log("%s", error);
      return 2;
    }
  }
  PrepareDevice(o, device);

  Transcript transcript;
  if (!o.transcript.empty() && !transcript.Open(o.transcript)) {
    Log("cannot write transcript %s: %s", o.transcript, std::strerror(errno));
    return 2;
  }

  Fd master(::posix_openpt(O_RDWR | O_NOCTTY));
  if (master.get() < 0 || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
    Log("cannot create a pseudo-terminal: %s", std::strerror(errno));
    return 2;
  }
  char name[256];
  if (::ptsname_r(master.get(), name, sizeof name) != 0) {
    Log("cannot name the pseudo-terminal: %s", std::strerror(errno));
    return 2;
  }
  std::string slavePath = name;
  ::fcntl(master.get(), F_SETFD, FD_CLOEXEC);
  ::fcntl(master.get(), F_SETFL, ::fcntl(master.get(), F_GETFL) | O_NONBLOCK);

  // Held open for our whole life: the pty then outlives every close by the
  // tool, and its speed can be read through it.
  Fd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  termios t{};
  if (slave.get() < 0 || ::tcgetattr(slave.get(), &t) != 0) {
    Log("cannot open %s: %s", slavePath, std::strerror(errno));
    return 2;
  }
  // Raw, so nothing the tool writes is echoed back or altered on its way.
  ::cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  ::cfsetispeed(&t, TermiosSpeed(o.speed));
  ::cfsetospeed(&t, TermiosSpeed(o.speed));
  if (::tcsetattr(slave.get(), TCSANOW, &t) != 0) {
    Log("cannot configure %s: %s", slavePath, std::strerror(errno));
    return 2;
  }

  SlaveCloseWatch closes;
  closes.Start(slavePath);
  struct stat slaveStat {};
  const dev_t slaveDevice = ::fstat(slave.get(), &slaveStat) == 0 ? slaveStat.st_rdev : 0;

  LinkGuard link;
  if (!o.link.empty() && !link.Make(o.link, slavePath)) return 2;

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGHUP, &sa, nullptr);
  struct sigaction save {};
  save.sa_handler = OnSaveSignal;
  sigemptyset(&save.sa_mask);
  ::sigaction(SIGUSR1, &save, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  // Signals are let through only inside ppoll, so a stop request can never
  // slip in between the check of g_stop and the wait.
  sigset_t blocked, waitMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGHUP);
  sigaddset(&blocked, SIGUSR1);
  ::sigprocmask(SIG_BLOCK, &blocked, &waitMask);
  sigdelset(&waitMask, SIGTERM);
  sigdelset(&waitMask, SIGINT);
  sigdelset(&waitMask, SIGHUP);
  sigdelset(&waitMask, SIGUSR1);

  Protocol protocol(o, device, [&](const char* dir, const std::vector<std::uint8_t>& p) { transcript.Write(dir, p); });

  std::printf("%s\n", slavePath.c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "zev5-sim: listening on %s at %u bit/s\n", slavePath.c_str(), o.speed);

  const auto spin = std::chrono::microseconds(o.wire.pace ? o.spinUs : 0);
  constexpr auto kSaveInterval = std::chrono::milliseconds(200);
  Clock::time_point lastSave = Clock::now();
  std::size_t written = 0;  // of the front output chunk
  std::vector<std::uint8_t> buf(65536);
  bool mismatchLogged = false;
  int status = 0;

  // Closing the master throws away what the tool has not read yet, so on
  // --exit-on-start we wait until the last answer has left the terminal.
  std::optional<Clock::time_point> drainSince;
  constexpr auto kDrainLimit = std::chrono::seconds(2);
  constexpr auto kDrainPoll = std::chrono::milliseconds(10);

  while (!g_stop) {
    auto& out = protocol.Output();
    Clock::time_point now = Clock::now();
    if (g_saveRequested) {
      g_saveRequested = 0;
      SaveNow(o, device);
      lastSave = now;
    }
    Clock::time_point wake = protocol.Tick(now);
    if (protocol.ExitRequested() && out.empty()) {
      if (!drainSince) drainSince = now;
      int unread = 0;
      if (::ioctl(slave.get(), FIONREAD, &unread) != 0) unread = 0;
      if ((unread == 0 && now - *drainSince >= kDrainPoll) || now - *drainSince >= kDrainLimit) break;
      wake = now + kDrainPoll;
    }
    bool wantWrite = false;
    if (!out.empty()) {
      if (out.front().due <= now) {
        wantWrite = true;
      } else {
        const Clock::time_point spinFrom = out.front().due - spin;
        wake = std::min(wake, now >= spinFrom ? now : spinFrom);
      }
    }
    if (!o.state.empty() && device.Changed()) wake = std::min(wake, lastSave + kSaveInterval);

    timespec ts{};
    timespec* tsp = nullptr;
    if (wake != Clock::time_point::max()) {
      auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(wake - now).count();
      if (left < 0) left = 0;
      ts.tv_sec = static_cast<time_t>(left / 1000000000);
      ts.tv_nsec = static_cast<long>(left % 1000000000);
      tsp = &ts;
    }
    pollfd fds[2] = {{master.get(), static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0},
                     {closes.Fd(), POLLIN, 0}};
    pollfd& p = fds[0];
    int r = ::ppoll(fds, closes.Fd() >= 0 ? 2 : 1, tsp, &waitMask);
    if (r < 0) {
      if (errno == EINTR) continue;
      Log("poll failed: %s", std::strerror(errno));
      status = 1;
      break;
    }
    now = Clock::now();

    if ((fds[1].revents & POLLIN) && closes.SomeoneClosed()) {
      int excl = 0;
      if (::ioctl(slave.get(), TIOCGEXCL, &excl) == 0 && excl != 0 && !OthersHoldTerminal(slaveDevice)) {
        (void)::ioctl(slave.get(), TIOCNXCL);
        Log("the last opener of %s has gone: its exclusive-use flag is cleared%s", slavePath, "");
      }
    }

    // We hold the slave open, so the master should never hang up; if it
    // does, polling it again would only spin.
    if ((p.revents & (POLLERR | POLLNVAL | POLLHUP)) && !(p.revents & POLLIN)) {
      Log("the pseudo-terminal failed%s%s", "", "");
      status = 1;
      break;
    }

    if (p.revents & POLLIN) {
      ssize_t n = ::read(master.get(), buf.data(), buf.size());
      if (n > 0) {
        termios cur{};
        std::uint32_t toolSpeed = ::tcgetattr(slave.get(), &cur) == 0 ? SpeedFromTermios(::cfgetospeed(&cur)) : 0;
        bool mismatch = toolSpeed != protocol.Speed();
        if (mismatch && !mismatchLogged)
          std::fprintf(stderr, "zev5-sim: %zd bytes at %u bit/s while listening at %u: read as garbage\n", n, toolSpeed,
                       protocol.Speed());
        mismatchLogged = mismatch;
        protocol.Receive(buf.data(), static_cast<std::size_t>(n), toolSpeed, now);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
        Log("read failed: %s", std::strerror(errno));
        status = 1;
        break;
      }
    }

    // Write every chunk that is due; what the pty will not take now waits.
    while (!out.empty() && out.front().due <= now) {
      auto& chunk = out.front();
      ssize_t n = ::write(master.get(), chunk.bytes.data() + written, chunk.bytes.size() - written);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) break;
        Log("write failed: %s", std::strerror(errno));
        out.pop_front();
        written = 0;
        continue;
      }
      written += static_cast<std::size_t>(n);
      if (written < chunk.bytes.size()) break;
      out.pop_front();
      written = 0;
    }

    if (!o.state.empty() && device.Changed() && now - lastSave >= kSaveInterval) {
      SaveNow(o, device);
      lastSave = now;
    }
  }

  if (!SaveNow(o, device)) status = status ? status : 1;
  std::fprintf(stderr, "zev5-sim: stopped after %ld command answers\n", protocol.CommandAnswers());
  return status;
}

}  // namespace zev5sim
