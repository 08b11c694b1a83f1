// The serial channel on a POSIX terminal device (termios).

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "link/serial_channel.h"

namespace zev {

namespace {

struct SpeedConstant {
  uint32_t bps;
  speed_t constant;
};

// Only the speeds the loader knows; anything else is refused like a driver
// would refuse it.
constexpr SpeedConstant kSpeeds[] = {
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};

bool SpeedConstantFor(uint32_t bps, speed_t& out) {
  for (const auto& s : kSpeeds) {
    if (s.bps == bps) {
      out = s.constant;
      return true;
    }
  }
  return false;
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

class PosixSerialChannel final : public SerialChannel {
 public:
  ~PosixSerialChannel() override { CloseChannel(); }

  ResultCode OpenChannel(const std::string& portName) override {
    if (m_fd >= 0) return kPortError;  // one port per channel
    std::string device = ResolvePortDevice(portName, CurrentPortMap());
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return kPortError;
    // flock refuses a second opener even for root, where TIOCEXCL does not.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !::isatty(fd) || ::ioctl(fd, TIOCEXCL) != 0) {
      ::close(fd);
      return kPortError;
    }
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
      Release(fd);
      return kPortError;
    }
    MakeRaw(t, B9600);
    termios back{};
    if (::tcsetattr(fd, TCSANOW, &t) != 0 || ::tcgetattr(fd, &back) != 0 || !SameRawSettings(t, back)) {
      Release(fd);
      return kPortError;
    }
    // DTR and RTS inactive. A pseudo-terminal has no modem lines, so a
    // refusal here is not a configuration failure.
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(fd, TIOCMBIC, &lines);
    ::tcflush(fd, TCIOFLUSH);
    m_fd = fd;
    m_lineSpeed = 9600;
    m_head = m_tail = 0;
    return kOk;
  }

  ResultCode SetLineSpeed(uint32_t speed) override {
    if (m_fd < 0) return kPortError;
    speed_t constant;
    if (!SpeedConstantFor(speed, constant)) return kPortError;
    termios t{};
    if (::tcgetattr(m_fd, &t) != 0) return kPortError;
    termios old = t;
    cfsetispeed(&t, constant);
    cfsetospeed(&t, constant);
    termios back{};
    // TCSADRAIN: bytes still in the output queue leave at the speed they were written for.
    if (::tcsetattr(m_fd, TCSADRAIN, &t) != 0 || ::tcgetattr(m_fd, &back) != 0 ||
        cfgetospeed(&back) != constant || cfgetispeed(&back) != constant) {
      (void)::tcsetattr(m_fd, TCSANOW, &old);
      return kPortError;
    }
    m_lineSpeed = speed;
    return kOk;
  }

  void PurgeReceive() override {
    if (m_fd < 0) return;
    ::tcflush(m_fd, TCIFLUSH);
    m_head = m_tail = 0;
  }

  ResultCode ReadByte(uint32_t timeLimitMs, uint8_t& byte) override {
    if (m_head < m_tail) {
      byte = m_buffer[m_head++];
      return kOk;
    }
    if (m_fd < 0) return kPortLost;
    ResultCode r = Fill();
    if (r == kOk) {
      byte = m_buffer[m_head++];
      return kOk;
    }
    if (r == kPortLost) return r;
    // The time limit counts from the end of the first unsuccessful attempt.
    uint32_t start = TickCount();
    while (true) {
      int left = RemainingMs(start, timeLimitMs);
      if (left < 0) return kByteTimeout;
      pollfd p{m_fd, POLLIN, 0};
      int n = ::poll(&p, 1, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return kPortLost;
      }
      if (n == 0) continue;  // the elapsed-time check decides
      if (p.revents & POLLNVAL) return kPortLost;
      r = Fill();
      if (r == kOk) {
        byte = m_buffer[m_head++];
        return kOk;
      }
      if (r == kPortLost) return r;
      if (p.revents & (POLLHUP | POLLERR)) return kPortLost;
    }
  }

  ResultCode WriteBytes(const uint8_t* data, uint32_t count) override {
    if (m_fd < 0) return kWriteFailed;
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
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return kWriteFailed;
      int left = RemainingMs(start, limit);
      if (left < 0) return kWriteFailed;
      pollfd p{m_fd, POLLOUT, 0};
      int r = ::poll(&p, 1, left);
      if (r < 0 && errno != EINTR) return kWriteFailed;
      if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return kWriteFailed;
    }
    return kOk;
  }

  void CloseChannel() override {
    if (m_fd < 0) return;
    Release(m_fd);
    m_fd = -1;
    m_head = m_tail = 0;
  }

  uint32_t LineSpeed() const override { return m_lineSpeed; }

 private:
  // The exclusive flag lives on the tty while any descriptor of it is open
  // (a simulator holding the other side keeps it alive) and would refuse the
  // next non-root opener, so it is cleared before the close.
  static void Release(int fd) {
    (void)::ioctl(fd, TIOCNXCL);
    (void)::flock(fd, LOCK_UN);
    ::close(fd);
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
      if (n == 0) return kPortLost;  // end of file: the other side is gone
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return kByteTimeout;
      return kPortLost;  // EIO, ENXIO and the like: the device is gone
    }
  }

  int m_fd = -1;
  uint32_t m_lineSpeed = 9600;
  uint8_t m_buffer[4096] = {};
  size_t m_head = 0;
  size_t m_tail = 0;
};

}  // namespace

std::unique_ptr<SerialChannel> MakeSystemSerialChannel() { return std::make_unique<PosixSerialChannel>(); }

}  // namespace zev
