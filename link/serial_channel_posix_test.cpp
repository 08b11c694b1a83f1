#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "link/serial_channel.h"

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

TEST(SerialChannelOpen, RefusesMissingAndNonTerminalDevices) {
  auto channel = MakeSystemSerialChannel();
  EXPECT_EQ(channel->OpenChannel("/dev/does-not-exist-zev"), kPortError);
  EXPECT_EQ(channel->OpenChannel("/dev/null"), kPortError);
  EXPECT_EQ(channel->OpenChannel(""), kPortError);
}

TEST_F(SerialChannelPty, SecondOpenerIsRefusedAndTheFirstKeepsWorking) {
  auto second = MakeSystemSerialChannel();
  EXPECT_EQ(second->OpenChannel(pty.path), kPortError);
  EXPECT_EQ(channel->OpenChannel(pty.path), kPortError) << "the same channel twice";
  const uint8_t out[2] = {0x41, 0x42};
  ASSERT_EQ(channel->WriteBytes(out, 2), kOk);
  EXPECT_EQ(pty.Receive(2), (std::vector<uint8_t>{0x41, 0x42}));
  pty.Send({0x55});
  uint8_t b = 0;
  ASSERT_EQ(channel->ReadByte(1000, b), kOk);
  EXPECT_EQ(b, 0x55);
}

TEST_F(SerialChannelPty, CloseReleasesThePortAndItsExclusiveFlag) {
  channel->CloseChannel();
  int excl = -1;
  ASSERT_EQ(ioctl(pty.slave, TIOCGEXCL, &excl), 0);
  EXPECT_EQ(excl, 0) << "the flag would refuse the next non-root opener";
  auto again = MakeSystemSerialChannel();
  EXPECT_EQ(again->OpenChannel(pty.path), kOk);
  channel->CloseChannel();  // closing a closed channel is harmless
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
  EXPECT_TRUE(first == kOk || first == kPortLost);
  EXPECT_EQ(channel->ReadByte(30000, b), kPortLost);
  const uint8_t out[1] = {0};
  EXPECT_EQ(channel->WriteBytes(out, 1), kWriteFailed);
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
