// The serial channel on a POSIX terminal device (termios).

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>
#include <vector>

#ifdef __linux__
#include <linux/serial.h>
#endif

#include "link/line_speeds.h"
#include "link/port_holders.h"
#include "link/port_names.h"
#include "link/serial_channel.h"

namespace zev {

namespace {

// The ports open channels hold, for a process that must end at once: one
// slot per channel, so that a station with many ports lets go of all of
// them. A signal handler may read nothing but lock-free atomics and plain
// memory, so the table is of fixed size; a channel beyond it keeps its port
// as before but is not released early (its lock file is taken over as stale).
constexpr int kHeldSlots = 64;
struct HeldPort {
  // 0 free, 1 taken by a channel.
  std::atomic<int> taken{0};
  std::atomic<int> fd{-1};
  // The lock file: the path is written before the flag says it may be read,
  // and the flag is withdrawn before the path changes.
  std::atomic<int> lockSet{0};
  char lockPath[4096];
};
static_assert(std::atomic<int>::is_always_lock_free);
HeldPort g_held[kHeldSlots];

// A free slot, now the caller's; -1 when the table is full.
int TakeHeldSlot() {
  for (int i = 0; i < kHeldSlots; ++i) {
    int expected = 0;
    if (g_held[i].taken.compare_exchange_strong(expected, 1)) return i;
  }
  return -1;
}

void GiveBackHeldSlot(int slot) {
  if (slot < 0) return;
  g_held[slot].lockSet.store(0);
  g_held[slot].fd.store(-1);
  g_held[slot].taken.store(0);
}

struct SpeedConstant {
  uint32_t bps;
  speed_t constant;
};

// termios names each rate by a constant of its own.
constexpr SpeedConstant kTermiosSpeeds[] = {
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};

constexpr const SpeedConstant* TermiosSpeed(uint32_t bps) {
  for (const auto& s : kTermiosSpeeds) {
    if (s.bps == bps) return &s;
  }
  return nullptr;
}

constexpr bool EveryLineSpeedHasItsConstant() {
  for (uint32_t bps : kLineSpeeds) {
    if (TermiosSpeed(bps) == nullptr) return false;
  }
  return true;
}
static_assert(EveryLineSpeedHasItsConstant(), "a line speed without its termios constant");

constexpr speed_t kOpeningSpeedConstant = TermiosSpeed(kOpeningLineSpeed)->constant;

// Only the speeds the loader knows; anything else is refused like a driver
// would refuse it.
bool SpeedConstantFor(uint32_t bps, speed_t& out) {
  const SpeedConstant* s = IsLineSpeed(bps) ? TermiosSpeed(bps) : nullptr;
  if (s == nullptr) return false;
  out = s->constant;
  return true;
}

constexpr tcflag_t kInputFlagsOff = IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK;

// Raw 8N1, no flow control, no hang-up on close, at the given speed.
void MakeRaw(termios& t, speed_t speed) {
  t.c_iflag &= ~kInputFlagsOff;
  t.c_iflag |= IGNPAR;  // a line error must not inject bytes; the check byte catches it
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  // VMIN 1: with O_NONBLOCK an empty queue then gives EAGAIN, so that a
  // read() of 0 can only mean that the other side has gone.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
}

bool SameRawSettings(const termios& want, const termios& got) {
  const tcflag_t cmask = CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL | CREAD | CLOCAL;
  return got.c_cc[VMIN] == want.c_cc[VMIN] && (got.c_cflag & cmask) == (want.c_cflag & cmask) &&
         (got.c_iflag & (kInputFlagsOff | IGNPAR)) == (want.c_iflag & (kInputFlagsOff | IGNPAR)) &&
         (got.c_lflag & (ECHO | ICANON | ISIG | IEXTEN)) == (want.c_lflag & (ECHO | ICANON | ISIG | IEXTEN)) &&
         (got.c_oflag & OPOST) == (want.c_oflag & OPOST) && cfgetispeed(&got) == cfgetispeed(&want) &&
         cfgetospeed(&got) == cfgetospeed(&want);
}

int RemainingMs(uint32_t start, uint32_t limit) {
  uint32_t elapsed = TickCount() - start;
  if (elapsed > limit) return -1;
  // poll() takes an int; the loop re-checks the elapsed time, so capping is harmless.
  uint32_t left = limit - elapsed + 1;
  return left > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(left);
}

// A USB serial adapter holds what it receives until its latency timer runs
// out (16 ms on common ones) before passing it on, and a stop-and-wait link
// would pay that on every answer: a whole update of short records several
// times over. The low-latency flag asks the driver to pass bytes on at
// once. A device without the notion (a pseudo-terminal) refuses, which is
// harmless. True when the flag was set here, so it is given back on close.
bool AskLowLatency(int fd) {
#if defined(__linux__) && defined(TIOCGSERIAL) && defined(ASYNC_LOW_LATENCY)
  serial_struct s{};
  if (::ioctl(fd, TIOCGSERIAL, &s) != 0 || (s.flags & ASYNC_LOW_LATENCY) != 0) return false;
  s.flags |= ASYNC_LOW_LATENCY;
  return ::ioctl(fd, TIOCSSERIAL, &s) == 0;
#else
  (void)fd;
  return false;
#endif
}

void GiveBackLowLatency(int fd) {
#if defined(__linux__) && defined(TIOCGSERIAL) && defined(ASYNC_LOW_LATENCY)
  serial_struct s{};
  if (::ioctl(fd, TIOCGSERIAL, &s) != 0) return;
  s.flags &= ~ASYNC_LOW_LATENCY;
  (void)::ioctl(fd, TIOCSSERIAL, &s);
#else
  (void)fd;
#endif
}

std::string ErrnoText(int e) { return std::generic_category().message(e); }

// Errors with which the kernel says that a port's device has gone: an
// adapter unplugged (EIO, ENODEV, ENXIO), the other side of a pseudo-
// terminal closed (EIO), a descriptor the driver has let go (EBADF after a
// hang-up on some drivers, EPIPE on writes).
bool MeansGone(int e) { return e == EIO || e == ENODEV || e == ENXIO || e == EBADF || e == EPIPE; }

// "COM3 (/dev/ttyUSB0)" for a COM name, so the technician sees both the
// name chosen and the device it led to; a device path stands for itself.
std::string PortLabel(const std::string& portName, const std::string& device) {
  int n = ComPortNumber(portName);
  if (n == 0) return device;
  return "COM" + std::to_string(n) + " (" + device + ")";
}

std::string FileKind(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISREG(st.st_mode)) return "a regular file";
  if (S_ISFIFO(st.st_mode)) return "a pipe";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISBLK(st.st_mode)) return "a block device";
  return "not a character device";
}

std::string GroupName(gid_t gid) {
  std::vector<char> buf(4096);
  group g{};
  group* found = nullptr;
  while (::getgrgid_r(gid, &g, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20)) {
    buf.resize(buf.size() * 2);
  }
  return found != nullptr && found->gr_name != nullptr ? found->gr_name : "";
}

// The group whose members may read and write `device` (not root's), or "".
std::string DeviceGroup(const std::string& device) {
  struct stat st{};
  const mode_t groupRw = S_IRGRP | S_IWGRP;
  if (::stat(device.c_str(), &st) == 0 && st.st_gid != 0 && (st.st_mode & groupRw) == groupRw) {
    return GroupName(st.st_gid);
  }
  return "";
}

// Serial devices are usually reachable through their group: the advice
// names the device's own group when its permissions say one.
std::string PermissionText(const std::string& device) {
  return "permission denied; " + JoinGroupAdvice({device}, DeviceGroup(device));
}

std::string HeldByText(pid_t holder) {
  if (holder == ::getpid()) return "already open in this program";
  std::string name = ProcessName(holder);
  return "in use by another program (process " + std::to_string(holder) + (name.empty() ? "" : ", " + name) + ")";
}

// A program using the port holds its flock or its lock file, and is named.
// The exclusive flag alone outlives a program on a terminal that something
// else keeps open (the other side of a pseudo-terminal): with neither lock
// held, the flag is a leftover of a program that has ended.
std::string InUseText(const std::string& device, const struct stat& st) {
  pid_t holder = FlockHolder(st.st_dev, st.st_ino);
  if (holder <= 0) holder = UucpLockHolder(device);
  if (holder > 0) return HeldByText(holder);
  return "marked for exclusive use by a program that has ended";
}

// Why stat() or open() of the device failed. `st` is valid for open().
std::string OpenErrorText(int e, const std::string& device, const struct stat& st) {
  switch (e) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
      return "no such device";
    case EIO:
      // A serial device file whose hardware is missing (the usual state
      // of most /dev/ttyS*) refuses the open like this.
      return "no such device (the device file exists, but no port answers)";
    case EACCES:
    case EPERM:
      return PermissionText(device);
    case EBUSY:
      return InUseText(device, st);
    case EISDIR:
      return "not a serial device (a directory)";
    case ENOTTY:
      return "not a serial device";
    default:
      return "cannot open it (" + ErrnoText(e) + ")";
  }
}

class PosixSerialChannel final : public SerialChannel {
 public:
  ~PosixSerialChannel() override { CloseChannel(); }

  ResultCode OpenChannel(const ResolvedPort& port) override {
    const std::string& device = port.device;
    const std::string label = PortLabel(port.name, device);
    if (m_fd >= 0) return Refuse(label + ": this channel already has " + m_device + " open");
    m_lost.clear();
    if (device.empty()) return Refuse("no serial port given");
    // Everything that can be told without opening the device is checked
    // first: opening a port that another program uses is not harmless.
    struct stat st{};
    if (::stat(device.c_str(), &st) != 0) {
      int e = errno;
      m_lastError = {"stat", e, ErrnoText(e)};
      return Refuse(label + ": " + OpenErrorText(e, device, st));
    }
    if (!S_ISCHR(st.st_mode)) return Refuse(label + ": not a serial device (" + FileKind(st) + ")");
    if (pid_t holder = UucpLockHolder(device)) return Refuse(label + ": " + HeldByText(holder));
    // Taken before the device is opened, as terminal programs do; on every
    // refusal below it goes with `lock`.
    UucpLock lock;
    if (lock.Take(device) == UucpLock::Outcome::kHeld) return Refuse(label + ": " + HeldByText(lock.Holder()));
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      int e = errno;
      m_lastError = {"open", e, ErrnoText(e)};
      return Refuse(label + ": " + OpenErrorText(e, device, st));
    }
    if (!::isatty(fd)) {
      ::close(fd);
      return Refuse(label + ": not a serial device");
    }
    // flock refuses a second opener even for root, where TIOCEXCL does not.
    // Until both are ours, a failure only closes the descriptor: the
    // exclusive flag may belong to the program that holds the port.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int e = errno;
      ::close(fd);
      if (e == EWOULDBLOCK) return Refuse(label + ": " + InUseText(device, st));
      m_lastError = {"flock", e, ErrnoText(e)};
      return Refuse(label + ": cannot lock it (flock: " + ErrnoText(e) + ")");
    }
#ifdef TIOCGEXCL
    // Root gets past another program's exclusive flag; it must not.
    int excl = 0;
    if (::ioctl(fd, TIOCGEXCL, &excl) == 0 && excl != 0) {
      Abandon(fd);
      return Refuse(label + ": " + InUseText(device, st));
    }
#endif
    if (::ioctl(fd, TIOCEXCL) != 0) {
      int e = errno;
      Abandon(fd);
      m_lastError = {"TIOCEXCL", e, ErrnoText(e)};
      return Refuse(label + ": cannot claim it for exclusive use (TIOCEXCL: " + ErrnoText(e) + ")");
    }
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
      int e = errno;
      Release(fd);
      m_lastError = {"tcgetattr", e, ErrnoText(e)};
      return Refuse(label + ": cannot read the line settings (tcgetattr: " + ErrnoText(e) + ")");
    }
    MakeRaw(t, kOpeningSpeedConstant);
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
      int e = errno;
      Release(fd);
      m_lastError = {"tcsetattr", e, ErrnoText(e)};
      return Refuse(label + ": cannot set the line settings (tcsetattr: " + ErrnoText(e) + ")");
    }
    termios back{};
    if (::tcgetattr(fd, &back) != 0) {
      int e = errno;
      Release(fd);
      m_lastError = {"tcgetattr", e, ErrnoText(e)};
      return Refuse(label + ": cannot read back the line settings (tcgetattr: " + ErrnoText(e) + ")");
    }
    if (!SameRawSettings(t, back)) {
      Release(fd);
      return Refuse(label + ": the device did not take the line settings (" + std::to_string(kOpeningLineSpeed) +
                    " bit/s, 8 data bits, no parity, 1 stop bit, no flow control)");
    }
    // DTR and RTS inactive. A pseudo-terminal has no modem lines, so a
    // refusal here is not a configuration failure.
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(fd, TIOCMBIC, &lines);
    m_lowLatencyOurs = AskLowLatency(fd);
    ::tcflush(fd, TCIOFLUSH);
    m_fd = fd;
    if (m_heldSlot < 0) m_heldSlot = TakeHeldSlot();
    if (m_heldSlot >= 0) g_held[m_heldSlot].fd.store(fd);
    HoldLock(lock);
    m_device = device;
    m_failure.clear();
    m_lost.clear();
    m_lineSpeed = kOpeningLineSpeed;
    m_head = m_tail = 0;
    return kOk;
  }

  std::string OpenFailureText() const override { return m_failure; }

  ResultCode SetLineSpeed(uint32_t speed) override {
    if (m_fd < 0) return kPortError;
    if (!m_lost.empty()) return kDeviceGone;
    speed_t constant;
    if (!SpeedConstantFor(speed, constant)) return kPortError;
    termios t{};
    if (::tcgetattr(m_fd, &t) != 0) return CallFailed("tcgetattr", errno, kPortError);
    termios old = t;
    cfsetispeed(&t, constant);
    cfsetospeed(&t, constant);
    termios back{};
    // TCSADRAIN: bytes still in the output queue leave at the speed they were written for.
    if (::tcsetattr(m_fd, TCSADRAIN, &t) != 0) return CallFailed("tcsetattr", errno, kPortError);
    if (::tcgetattr(m_fd, &back) != 0) {
      const int e = errno;
      (void)::tcsetattr(m_fd, TCSANOW, &old);
      return CallFailed("tcgetattr", e, kPortError);
    }
    if (cfgetospeed(&back) != constant || cfgetispeed(&back) != constant) {
      (void)::tcsetattr(m_fd, TCSANOW, &old);
      m_lastError = {"tcsetattr", 0, "the device did not take " + std::to_string(speed) + " bit/s"};
      return kPortError;
    }
    m_lineSpeed = speed;
    return kOk;
  }

  void PurgeReceive() override {
    if (m_fd < 0) return;
    // A failure here shows again, and is told, at the next read or write.
    if (::tcflush(m_fd, TCIFLUSH) != 0) (void)CallFailed("tcflush", errno, kPortError);
    m_head = m_tail = 0;
  }

  ResultCode ReadByte(uint32_t timeLimitMs, uint8_t& byte) override {
    if (m_head < m_tail) {
      byte = m_buffer[m_head++];
      return kOk;
    }
    if (m_fd < 0) return kPortLost;
    if (!m_lost.empty()) return kDeviceGone;
    ResultCode r = Fill();
    if (r == kOk) {
      byte = m_buffer[m_head++];
      return kOk;
    }
    if (r != kByteTimeout) return r;
    // No time at all: the look at what has arrived was the whole read (the
    // link looks for unread answers so before every request; waiting for
    // the clock to tick would cost each request up to a millisecond).
    if (timeLimitMs == 0) return kByteTimeout;
    // The time limit counts from the end of the first unsuccessful attempt.
    uint32_t start = TickCount();
    while (true) {
      int left = RemainingMs(start, timeLimitMs);
      if (left < 0) return kByteTimeout;
      pollfd p{m_fd, POLLIN, 0};
      int n = ::poll(&p, 1, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return CallFailed("poll", errno, kPortLost);
      }
      if (n == 0) continue;  // the elapsed-time check decides
      if (p.revents & POLLNVAL) return Gone("poll", 0, "the descriptor is no longer valid");
      // Bytes that arrived before a hang-up are still read first.
      r = Fill();
      if (r == kOk) {
        byte = m_buffer[m_head++];
        return kOk;
      }
      if (r != kByteTimeout) return r;
      if (p.revents & POLLHUP) return Gone("poll", 0, "hang-up");
      if (p.revents & POLLERR) return Gone("poll", 0, "error condition");
    }
  }

  ResultCode WriteBytes(const uint8_t* data, uint32_t count) override {
    if (m_fd < 0) return kWriteFailed;
    if (!m_lost.empty()) return kDeviceGone;
    uint64_t limit64 = 10ull * count + 100;
    uint32_t limit = limit64 > 0xFFFFFFF0ull ? 0xFFFFFFF0u : static_cast<uint32_t>(limit64);
    uint32_t start = TickCount();
    uint32_t done = 0;
    while (done < count) {
      ssize_t n = ::write(m_fd, data + done, count - done);
      if (n > 0) {
        done += static_cast<uint32_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return CallFailed("write", errno, kWriteFailed);
      int left = RemainingMs(start, limit);
      if (left < 0) {
        m_lastError = {"write", 0,
                       "only " + std::to_string(done) + " of " + std::to_string(count) + " bytes went out in time"};
        return kWriteFailed;
      }
      pollfd p{m_fd, POLLOUT, 0};
      int r = ::poll(&p, 1, left);
      if (r < 0 && errno != EINTR) return CallFailed("poll", errno, kWriteFailed);
      if (r > 0 && (p.revents & POLLNVAL)) return Gone("poll", 0, "the descriptor is no longer valid");
      if (r > 0 && (p.revents & POLLHUP)) return Gone("poll", 0, "hang-up");
      if (r > 0 && (p.revents & POLLERR)) return Gone("poll", 0, "error condition");
    }
    return kOk;
  }

  void CloseChannel() override {
    if (m_fd < 0) return;
    if (m_heldSlot >= 0) g_held[m_heldSlot].fd.store(-1);
    if (m_lowLatencyOurs) GiveBackLowLatency(m_fd);
    m_lowLatencyOurs = false;
    Release(m_fd);
    m_fd = -1;
    // After the device: the port is free once its lock file has gone.
    GiveBackHeldSlot(m_heldSlot);
    m_heldSlot = -1;
    m_lock.Release();
    m_device.clear();
    m_head = m_tail = 0;
  }

  uint32_t LineSpeed() const override { return m_lineSpeed; }

  ChannelError LastError() const override { return m_lastError; }
  std::string LostText() const override { return m_lost; }

  ResultCode Pause(uint32_t milliseconds) override {
    if (m_fd < 0) {
      SleepPause(milliseconds);
      return kOk;
    }
    if (!m_lost.empty()) return kDeviceGone;
    // No events asked: poll still reports a hang-up, an error or a
    // descriptor gone bad at once, and otherwise only the time passing.
    const uint32_t start = TickCount();
    while (true) {
      const int left = RemainingMs(start, milliseconds);
      if (left < 0) return kOk;
      pollfd p{m_fd, 0, 0};
      const int n = ::poll(&p, 1, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        (void)CallFailed("poll", errno, kPortError);
        SleepPause(static_cast<uint32_t>(left));  // the pause still lasts its time
        return kOk;
      }
      if (n == 0) continue;
      if (p.revents & POLLNVAL) return Gone("poll", 0, "the descriptor is no longer valid");
      if (p.revents & POLLHUP) return Gone("poll", 0, "hang-up");
      if (p.revents & POLLERR) return Gone("poll", 0, "error condition");
    }
  }

 private:
  // The exclusive flag lives on the tty while any descriptor of it is open
  // (a simulator holding the other side keeps it alive) and would refuse the
  // next non-root opener, so it is cleared before the close.
  static void Release(int fd) {
    (void)::ioctl(fd, TIOCNXCL);
    Abandon(fd);
  }

  // Keeps the lock file of the port just opened until CloseChannel, and
  // tells a process that must end at once where it is.
  void HoldLock(UucpLock& lock) {
    m_lock = std::move(lock);
    const std::string& path = m_lock.Path();
    if (m_heldSlot < 0) return;
    HeldPort& held = g_held[m_heldSlot];
    held.lockSet.store(0);
    if (path.empty() || path.size() >= sizeof held.lockPath) return;
    std::memcpy(held.lockPath, path.c_str(), path.size() + 1);
    held.lockSet.store(1);
  }

  // Gives up a descriptor whose exclusive flag is not ours to clear.
  static void Abandon(int fd) {
    (void)::flock(fd, LOCK_UN);
    ::close(fd);
  }

  ResultCode Refuse(std::string text) {
    m_failure = std::move(text);
    return kPortError;
  }

  // One non-blocking read into the user-space buffer: kOk when bytes came,
  // kByteTimeout when none were there, kPortLost when the device has gone.
  ResultCode Fill() {
    while (true) {
      ssize_t n = ::read(m_fd, m_buffer, sizeof m_buffer);
      if (n > 0) {
        m_head = 0;
        m_tail = static_cast<size_t>(n);
        return kOk;
      }
      // VMIN is 1, so an empty queue gives EAGAIN: end of file means
      // the driver has hung the device up (unplugged).
      if (n == 0) return Gone("read", 0, "end of file");
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return kByteTimeout;
      return CallFailed("read", errno, kPortLost);
    }
  }

  // Keeps the OS error of a failed call; `otherwise` unless the error says
  // that the device has gone.
  ResultCode CallFailed(const char* call, int e, ResultCode otherwise) {
    if (MeansGone(e)) return Gone(call, e, ErrnoText(e));
    m_lastError = {call, e, ErrnoText(e)};
    return otherwise;
  }

  // The device has gone: from now on every call says so at once, without
  // touching the descriptor again.
  ResultCode Gone(const char* call, int e, std::string text) {
    m_lastError = {call, e, text};
    m_lost = m_device + ": the device was removed (" + call + ": " + text + ")";
    return kDeviceGone;
  }

  int m_fd = -1;
  // Its entry in the table of held ports, while the port is open.
  int m_heldSlot = -1;
  UucpLock m_lock;        // ours while open, when a lock file could be written
  std::string m_device;   // as opened, while open
  std::string m_failure;  // why the last OpenChannel failed
  std::string m_lost;     // why the device is taken to be gone; empty while it is there
  ChannelError m_lastError;
  uint32_t m_lineSpeed = kOpeningLineSpeed;
  bool m_lowLatencyOurs = false;
  uint8_t m_buffer[4096] = {};
  size_t m_head = 0;
  size_t m_tail = 0;
};

}  // namespace

void ReleaseHeldPortForExit() {
  for (HeldPort& held : g_held) {
    if (held.taken.load() == 0) continue;
    const int fd = held.fd.load();
    // Only system calls: this runs in a signal handler. The exclusive flag
    // would outlive the process on a terminal that someone else keeps open.
    if (fd >= 0) (void)::ioctl(fd, TIOCNXCL);
    // A lock file left behind is taken over as stale by the next opener, but
    // one that the next user cannot remove would outlive us for nothing.
    if (held.lockSet.load() != 0) (void)::unlink(held.lockPath);
  }
}

PortAccess CheckPortAccess(const std::string& device) {
  PortAccess access;
  struct stat st{};
  if (::stat(device.c_str(), &st) != 0) {
    const int e = errno;
    access.problem = OpenErrorText(e, device, st);
    return access;
  }
  if (!S_ISCHR(st.st_mode)) {
    access.problem = "not a serial device (" + FileKind(st) + ")";
    return access;
  }
  // The effective user's rights, as open() would judge them.
  if (::faccessat(AT_FDCWD, device.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
    const int e = errno;
    if (e == EACCES || e == EPERM) {
      access.problem = "permission denied";
      access.group = DeviceGroup(device);
    } else {
      access.problem = OpenErrorText(e, device, st);
    }
    return access;
  }
  pid_t holder = UucpLockHolder(device);
  if (holder <= 0) holder = FlockHolder(st.st_dev, st.st_ino);
  if (holder > 0) access.problem = HeldByText(holder);
  return access;
}

std::unique_ptr<SerialChannel> MakeDeviceSerialChannel() { return std::make_unique<PosixSerialChannel>(); }

}  // namespace zev
