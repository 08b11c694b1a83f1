/*
 * Tests network port URLs and the network serial channel against a fake device server on loopback.
 * FakeServer accepts one connection on its own thread. Bytes to send are queued under one mutex
 * and flushed on each turn of the thread's loop. What the client sends is decoded by a separate
 * Telnet state machine into a Received record under a second mutex, and option and COM-PORT
 * messages are answered as its Behaviour says. Each test opens a channel on the server's Url, then
 * compares what the server saw with what was written, and what the channel reads with what the
 * server sent.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "link/network_port.h"
#include "link/serial_channel.h"

namespace zev {
namespace {

using Clock = std::chrono::steady_clock;

// Elapsed whole milliseconds on the steady clock, used to bound how long a wait may take.
long long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// What a client sent to the fake server, decoded apart from the channel's
// own decoder: data bytes, option commands and COM-PORT-OPTION messages, in
// the order they came.
struct Received {
  std::vector<uint8_t> data;
  // Each Telnet option command as its verb byte (251 to 254) and its option byte.
  std::vector<std::pair<uint8_t, uint8_t>> options;
  std::vector<std::vector<uint8_t>> comPort;  // command byte and value
  // Where in `data` each COM-PORT message arrived: what came before it.
  std::vector<size_t> comPortAt;
};

// A serial device server on loopback, one connection, in a thread of the
// test: it speaks as much Telnet and RFC 2217 as the case asks for.
class FakeServer {
 public:
  // The defaults make a server that takes RFC 2217 and confirms each line setting; tests switch
  // single fields with designated initializers.
  struct Behaviour {
    bool telnet = true;
    bool offerComPort = true;        // DO COM-PORT-OPTION, else DONT
    bool confirmSettings = true;     // answer SET-BAUDRATE, -DATASIZE, -PARITY, -STOPSIZE
    uint32_t refuseSpeed = 0;        // answer this SET-BAUDRATE with 9600
    bool confirmControl = false;     // common servers never answer SET-CONTROL
    bool sendModemState = false;
    bool confirmSpeedChanges = true;  // else only the opening SET-BAUDRATE
  };

  // The address has port 0, so bind takes any free port and getsockname reads back which one. The
  // thread starts last, once m_listen and m_port are set.
  explicit FakeServer(Behaviour b) : m_b(b) {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    ::listen(m_listen, 1);
    m_thread = std::thread([this] { Run(); });
  }
  // Setting m_stop ends Run's polls within 10 ms or 2 ms. Joining before closing keeps the thread
  // from using a closed descriptor.
  ~FakeServer() {
    m_stop = true;
    m_thread.join();
    if (m_fd >= 0) ::close(m_fd);
    ::close(m_listen);
  }

  std::string Url() const { return std::string(m_b.telnet ? "rfc2217" : "socket") + "://127.0.0.1:" + std::to_string(m_port); }
  uint16_t Port() const { return m_port; }

  // Sends data to the client (IAC doubled on Telnet).
  void SendData(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> out;
    for (uint8_t b : bytes) {
      out.push_back(b);
      // A data 0xFF goes out as 0xFF 0xFF, so the client's decoder takes it as data and not as a
      // command.
      if (m_b.telnet && b == 0xFF) out.push_back(0xFF);
    }
    SendRaw(out);
  }
  // Only queues the bytes; the server thread sends them on its next turn, in queue order, and they
  // wait in the queue until a client is accepted.
  void SendRaw(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(m_sendMutex);
    m_pendingOut.insert(m_pendingOut.end(), bytes.begin(), bytes.end());
  }
  // Closes the connection (SO_LINGER 0 makes it a reset).
  void Drop(bool reset) {
    // The reset flag is stored before m_drop, so when the thread sees m_drop it also reads the
    // right reset flag.
    m_dropReset = reset;
    m_drop = true;
  }
  // Returns a copy taken under the lock, so a test can inspect it while the thread keeps adding.
  Received Seen() {
    std::lock_guard<std::mutex> lock(m_seenMutex);
    return m_seen;
  }
  // Waits until `n` data bytes have come.
  bool AwaitData(size_t n) {
    // Checks every 2 ms for up to 5 s; false when fewer than `n` bytes have come by then.
    const auto start = Clock::now();
    while (MsSince(start) < 5000) {
      if (Seen().data.size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

 private:
  // Waits for the connection in 10 ms polls so m_stop is still honoured, greets a Telnet client,
  // then loops: flush the queue, drop if asked, poll 2 ms, read and decode.
  void Run() {
    pollfd p{m_listen, POLLIN, 0};
    while (!m_stop && ::poll(&p, 1, 10) == 0) {
    }
    if (m_stop) return;
    m_fd = ::accept(m_listen, nullptr, nullptr);
    if (m_b.telnet) {
      SendRaw({0xFF, 0xFB, 0x03, 0xFF, 0xFB, 0x01});  // WILL SGA, WILL ECHO: must be answered, not looped
      // A COM-PORT-OPTION (44) subnegotiation, sent unasked before the client has agreed to the
      // option.
      if (m_b.sendModemState) SendRaw({0xFF, 0xFA, 44, 107, 0x30, 0xFF, 0xF0});
    }
    uint8_t buf[4096];
    while (!m_stop) {
      {
        std::vector<uint8_t> out;
        {
          std::lock_guard<std::mutex> lock(m_sendMutex);
          // The queue is swapped out under the lock and sent outside it. Take holds m_seenMutex
          // and then takes m_sendMutex, but this thread never holds m_sendMutex while taking
          // m_seenMutex, so the two cannot deadlock.
          out.swap(m_pendingOut);
        }
        // MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE.
        if (!out.empty()) (void)::send(m_fd, out.data(), out.size(), MSG_NOSIGNAL);
      }
      // The drop is checked after the flush, so bytes queued before Drop still go out before the
      // close.
      if (m_drop) {
        if (m_dropReset) {
          // Linger on with a zero timeout makes close send a reset instead of a normal close.
          linger l{1, 0};
          ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        ::close(m_fd);
        m_fd = -1;
        return;
      }
      pollfd q{m_fd, POLLIN, 0};
      // The short poll keeps the loop turning, so queued output and a drop request are acted on
      // within about 2 ms.
      if (::poll(&q, 1, 2) <= 0) continue;
      const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
      // The client closed the connection or an error occurred: the thread ends and leaves m_fd for
      // the destructor to close.
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i) Take(buf[i]);
    }
  }

  // An independent decoder of what the client sends.
  void Take(uint8_t b) {
    // States: 0 is data, 1 follows IAC, 2 follows a verb, 3 is inside a subnegotiation, 4 follows
    // IAC inside it. For example, FF FA 2C 01 00 00 25 80 FF F0 collects 2C 01 00 00 25 80 and
    // records the message {1, 0, 0, 0x25, 0x80}.
    std::lock_guard<std::mutex> lock(m_seenMutex);
    if (!m_b.telnet) {
      m_seen.data.push_back(b);
      return;
    }
    switch (m_state) {
      case 0:
        if (b == 0xFF) m_state = 1;
        else m_seen.data.push_back(b);
        break;
      case 1:
        if (b == 0xFF) {
          m_seen.data.push_back(b);
          m_state = 0;
        } else if (b >= 251 && b <= 254) {
          m_verb = b;
          m_state = 2;
        } else if (b == 250) {
          m_sub.clear();
          m_state = 3;
        } else {
          // Any other command after IAC is taken as two bytes and dropped.
          m_state = 0;
        }
        break;
      case 2:
        m_seen.options.emplace_back(m_verb, b);
        Answer(m_verb, b);
        m_state = 0;
        break;
      case 3:
        if (b == 0xFF) m_state = 4;
        else m_sub.push_back(b);
        break;
      case 4:
        // Any byte other than 0xFF after IAC ends the subnegotiation, not only SE (0xF0).
        if (b == 0xFF) {
          m_sub.push_back(b);
          m_state = 3;
        } else {
          // Only subnegotiations for option 44 that carry at least a command byte are kept; the
          // others are dropped.
          if (m_sub.size() >= 2 && m_sub[0] == 44) {
            std::vector<uint8_t> message(m_sub.begin() + 1, m_sub.end());
            m_seen.comPort.push_back(message);
            // The count of data bytes at this moment, so a test can tell which data came before
            // the message.
            m_seen.comPortAt.push_back(m_seen.data.size());
            Confirm(message);
          }
          m_state = 0;
        }
        break;
    }
  }

  // WILL 44 gets DO or DONT as offerComPort says; WILL BINARY (0) gets DO, and DO BINARY gets
  // WILL. Every other option is recorded but not answered.
  void Answer(uint8_t verb, uint8_t option) {
    if (verb == 251 && option == 44) SendLocked({0xFF, uint8_t(m_b.offerComPort ? 253 : 254), 44});
    if (verb == 251 && option == 0) SendLocked({0xFF, 253, 0});
    if (verb == 253 && option == 0) SendLocked({0xFF, 251, 0});
  }

  // Answers with the command plus 100 and the value echoed back, unless the Behaviour keeps it
  // silent.
  void Confirm(const std::vector<uint8_t>& m) {
    const uint8_t c = m[0];
    if (c == 5 && !m_b.confirmControl) return;
    if (c >= 1 && c <= 4 && !m_b.confirmSettings) return;
    // The counter goes up only for SET-BAUDRATE messages that get past the settings check, so the
    // first (opening) one is always answered and later ones are skipped when confirmSpeedChanges
    // is false.
    if (c == 1 && m_speedsSeen++ > 0 && !m_b.confirmSpeedChanges) return;
    std::vector<uint8_t> value(m.begin() + 1, m.end());
    if (c == 1 && value.size() == 4) {
      // The value is big-endian: 00 01 C2 00 is 115200.
      const uint32_t speed = (uint32_t{value[0]} << 24) | (value[1] << 16) | (value[2] << 8) | value[3];
      // The reply carries 9600 (0x2580) instead of the speed that was asked for.
      if (speed == m_b.refuseSpeed) value = {0, 0, 0x25, 0x80};
    }
    std::vector<uint8_t> out = {0xFF, 0xFA, 44, uint8_t(c + 100)};
    for (uint8_t v : value) {
      out.push_back(v);
      // 0xFF inside a subnegotiation is doubled, as in data.
      if (v == 0xFF) out.push_back(0xFF);
    }
    out.push_back(0xFF);
    out.push_back(0xF0);
    SendLocked(out);
  }

  // Called from Take while m_seenMutex is held; it takes only m_sendMutex.
  void SendLocked(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(m_sendMutex);
    m_pendingOut.insert(m_pendingOut.end(), bytes.begin(), bytes.end());
  }

  Behaviour m_b;
  int m_listen = -1;
  int m_fd = -1;
  uint16_t m_port = 0;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_drop{false};
  std::atomic<bool> m_dropReset{false};
  std::mutex m_sendMutex;
  std::vector<uint8_t> m_pendingOut;
  std::mutex m_seenMutex;
  Received m_seen;
  int m_state = 0;
  // Counts the SET-BAUDRATE messages that reach the check in Confirm.
  int m_speedsSeen = 0;
  uint8_t m_verb = 0;
  std::vector<uint8_t> m_sub;
};

// 258 bytes: 0 to 255, then two more 0xFF, so the sequence ends with three 0xFF in a row, which
// tests escaping of runs.
std::vector<uint8_t> EveryByteValue() {
  std::vector<uint8_t> v;
  for (int i = 0; i < 256; ++i) v.push_back(static_cast<uint8_t>(i));
  v.push_back(0xFF);
  v.push_back(0xFF);  // two in a row, as erased flash reads
  return v;
}

// Stops at `n` bytes or at the first ReadByte that does not return kOk, so a lost or late byte
// shows as a shorter vector.
std::vector<uint8_t> ReadAll(SerialChannel& c, size_t n) {
  std::vector<uint8_t> got;
  uint8_t b;
  while (got.size() < n && c.ReadByte(2000, b) == kOk) got.push_back(b);
  return got;
}

// Every URL here counts as a network port name even when malformed. A failed parse must name the
// fault in its error and leave the host empty.
TEST(NetworkPortName, ParsesTheFormsAndNamesWhatIsWrong) {
  struct Case {
    const char* url;
    ChannelKind kind;
    const char* host;
    const char* service;
    const char* error;  // a part of the error, or nullptr
  };
  const Case cases[] = {
      {"rfc2217://127.0.0.1:4001", ChannelKind::kRfc2217, "127.0.0.1", "4001", nullptr},
      {"RFC2217://bench-7.example:4001/", ChannelKind::kRfc2217, "bench-7.example", "4001", nullptr},
      {"socket://[::1]:23", ChannelKind::kSocket, "::1", "23", nullptr},
      {"socket://[fe80::1%eth0]:65535", ChannelKind::kSocket, "fe80::1%eth0", "65535", nullptr},
      {"rfc2217://host", ChannelKind::kRfc2217, "", "", "no port number"},
      {"rfc2217://host:", ChannelKind::kRfc2217, "", "", "no port number"},
      {"socket://[::1]", ChannelKind::kSocket, "", "", "no port number"},
      {"socket://host:0", ChannelKind::kSocket, "", "", "not a port number"},
      {"socket://host:65536", ChannelKind::kSocket, "", "", "not a port number"},
      {"socket://host:4001x", ChannelKind::kSocket, "", "", "not a port number"},
      {"socket://::1:4001", ChannelKind::kSocket, "", "", "in brackets"},
      {"socket://[::1:4001", ChannelKind::kSocket, "", "", "closing bracket"},
      {"socket://:4001", ChannelKind::kSocket, "", "", "no host"},
      {"socket://user@host:4001", ChannelKind::kSocket, "", "", "not a host"},
      {"socket://host:4001/path", ChannelKind::kSocket, "", "", "not a port number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_TRUE(IsNetworkPortName(c.url));
    const NetworkPortAddress a = ParseNetworkPort(c.url);
    if (c.error != nullptr) {
      EXPECT_NE(a.error.find(c.error), std::string::npos) << a.error;
      EXPECT_TRUE(a.host.empty());
      continue;
    }
    EXPECT_EQ(a.error, "");
    EXPECT_EQ(a.kind, c.kind);
    EXPECT_EQ(a.host, c.host);
    EXPECT_EQ(a.service, c.service);
  }
  EXPECT_FALSE(IsNetworkPortName("/dev/ttyUSB0"));
  EXPECT_FALSE(IsNetworkPortName("COM3"));
}

// Names match after resolution and case folding; a different port or a different address does not
// match.
TEST(NetworkPortName, OneServerPortUnderTwoNames) {
  EXPECT_TRUE(SameNetworkPort("rfc2217://localhost:4001", "socket://127.0.0.1:4001"));
  EXPECT_TRUE(SameNetworkPort("rfc2217://LOCALHOST:4001", "rfc2217://localhost:4001/"));
  EXPECT_FALSE(SameNetworkPort("rfc2217://localhost:4001", "rfc2217://127.0.0.1:4002"));
  EXPECT_FALSE(SameNetworkPort("rfc2217://127.0.0.2:4001", "rfc2217://127.0.0.1:4001"));
}

TEST(NetworkChannel, OpenFailuresNameTheAddressAndTheCause) {
  // A port that nothing listens on: bound, then closed again.
  uint16_t freePort;
  {
    // The server is built and destroyed at once, so its listening socket is closed without a
    // connection and the port then refuses.
    FakeServer s({});
    freePort = s.Port();
  }
  struct Case {
    std::string url;
    const char* cause;
  };
  const Case cases[] = {
      {"rfc2217://127.0.0.1:" + std::to_string(freePort), "Connection refused"},
      {"socket://127.0.0.1", "no port number"},
      {"socket://no-such-host.invalid:4001", "the host no-such-host.invalid was not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto channel = MakeSystemSerialChannel();
    EXPECT_EQ(channel->OpenChannel(c.url), kPortError);
    const std::string text = channel->OpenFailureText();
    // rfind at position 0 equal to 0 is a starts-with check: each failure text begins with the
    // URL.
    EXPECT_EQ(text.rfind(c.url + ": ", 0), 0u) << text;
    EXPECT_NE(text.find(c.cause), std::string::npos) << text;
  }
  // Under a COM name from [Ports], both are named.
  auto channel = MakeSystemSerialChannel();
  // When the port is opened under a COM name, the failure text names both the COM name and the
  // URL.
  EXPECT_EQ(channel->OpenChannel(ResolvedPort("COM3", "socket://127.0.0.1:" + std::to_string(freePort))), kPortError);
  EXPECT_EQ(channel->OpenFailureText().rfind("COM3 (socket://127.0.0.1:", 0), 0u) << channel->OpenFailureText();
}

TEST(NetworkChannel, RawSocketPassesEveryByteAndOnlyNotesTheSpeed) {
  // With telnet off, the server neither greets nor decodes: every byte is data.
  FakeServer server({.telnet = false});
  auto channel = MakeSystemSerialChannel();
  ASSERT_EQ(channel->OpenChannel(server.Url()), kOk) << channel->OpenFailureText();
  EXPECT_EQ(channel->Kind(), ChannelKind::kSocket);
  EXPECT_FALSE(channel->SetsLineSpeed());
  EXPECT_EQ(channel->LatencyMarginMs(), kNetworkMarginMs);
  EXPECT_EQ(channel->SetLineSpeed(57600), kOk);
  EXPECT_EQ(channel->LineSpeed(), 57600u);
  // A speed of 12345 returns kPortError, while 57600 was accepted and kept.
  EXPECT_EQ(channel->SetLineSpeed(12345), kPortError);
  const std::vector<uint8_t> all = EveryByteValue();
  ASSERT_EQ(channel->WriteBytes(all.data(), static_cast<uint32_t>(all.size())), kOk);
  ASSERT_TRUE(server.AwaitData(all.size()));
  EXPECT_EQ(server.Seen().data, all);
  server.SendData(all);
  EXPECT_EQ(ReadAll(*channel, all.size()), all);
}

TEST(NetworkChannel, Rfc2217NegotiatesAndEscapesBothWays) {
  // The server sends a modem-state subnegotiation unasked, which the channel must get through
  // while opening.
  FakeServer server({.sendModemState = true});
  auto channel = MakeSystemSerialChannel();
  ASSERT_EQ(channel->OpenChannel(server.Url()), kOk) << channel->OpenFailureText();
  EXPECT_EQ(channel->Kind(), ChannelKind::kRfc2217);
  EXPECT_TRUE(channel->SetsLineSpeed());
  EXPECT_EQ(channel->LineSpeed(), kOpeningLineSpeed);
  Received seen = server.Seen();
  // `seen` is captured by reference, so these lambdas see each later reassignment of it.
  auto has = [&](uint8_t verb, uint8_t option) {
    return std::find(seen.options.begin(), seen.options.end(), std::make_pair(verb, option)) != seen.options.end();
  };
  EXPECT_TRUE(has(251, 0) && has(253, 0)) << "BINARY both ways";
  EXPECT_TRUE(has(251, 44)) << "WILL COM-PORT-OPTION";
  // The greeting offered ECHO; the client must answer DONT (254) and not DO.
  EXPECT_TRUE(has(254, 1)) << "the server's ECHO refused";
  auto message = [&](std::vector<uint8_t> m) { return std::find(seen.comPort.begin(), seen.comPort.end(), m) != seen.comPort.end(); };
  EXPECT_TRUE(message({1, 0, 0, 0x25, 0x80})) << "SET-BAUDRATE 9600";
  EXPECT_TRUE(message({2, 8}) && message({3, 1}) && message({4, 1})) << "8N1";
  EXPECT_TRUE(message({5, 1})) << "no flow control";

  // Data written after a speed change reaches the server after its setting.
  const std::vector<uint8_t> all = EveryByteValue();
  ASSERT_EQ(channel->SetLineSpeed(115200), kOk);
  EXPECT_EQ(channel->LineSpeed(), 115200u);
  ASSERT_EQ(channel->WriteBytes(all.data(), static_cast<uint32_t>(all.size())), kOk);
  ASSERT_TRUE(server.AwaitData(all.size()));
  seen = server.Seen();
  EXPECT_EQ(seen.data, all);
  // 115200 as four big-endian bytes is 00 01 C2 00.
  ASSERT_TRUE(message({1, 0, 1, 0xC2, 0x00}));
  server.SendData(all);
  EXPECT_EQ(ReadAll(*channel, all.size()), all);

  // A purge on a clean line is local; with bytes nobody read, the server
  // is asked to drop what it holds too, and its word awaited.
  channel->PurgeReceive();
  EXPECT_FALSE(message({12, 1}));
  server.SendData({0x10, 0x02, 0x33});
  // The pause lets the three bytes arrive without reading them, so the next purge has unread data.
  EXPECT_EQ(channel->Pause(200), kOk);  // arrives, unread
  channel->PurgeReceive();
  uint8_t b;
  seen = server.Seen();
  EXPECT_TRUE(message({12, 1}));
  // A zero-limit read finds nothing, so the purge discarded the unread bytes.
  EXPECT_EQ(channel->ReadByte(0, b), kByteTimeout);
}

TEST(NetworkChannel, Rfc2217SpeedRefusedOrUnconfirmedIsARefusedSpeed) {
  {
    // The server answers SET-BAUDRATE 115200 with 9600: the speed stays at the opening value, and
    // a later 57600 still works.
    FakeServer server({.refuseSpeed = 115200});
    auto channel = MakeSystemSerialChannel();
    ASSERT_EQ(channel->OpenChannel(server.Url()), kOk) << channel->OpenFailureText();
    EXPECT_EQ(channel->SetLineSpeed(115200), kPortError);
    EXPECT_EQ(channel->LineSpeed(), kOpeningLineSpeed);
    EXPECT_NE(channel->LastError().text.find("refused 115200"), std::string::npos) << channel->LastError().text;
    EXPECT_EQ(channel->SetLineSpeed(57600), kOk);
  }
  {
    // Confirms the opening speed, then no other: refused after 1 s and the margin.
    FakeServer server({.confirmSpeedChanges = false});
    auto channel = MakeSystemSerialChannel();
    ASSERT_EQ(channel->OpenChannel(server.Url()), kOk);
    const auto start = Clock::now();
    EXPECT_EQ(channel->SetLineSpeed(115200), kPortError);
    // An unconfirmed speed change is given up only after at least 1000 ms.
    EXPECT_GE(MsSince(start), 1000);
    EXPECT_EQ(channel->LineSpeed(), kOpeningLineSpeed);
    EXPECT_NE(channel->LastError().text.find("did not confirm 115200"), std::string::npos) << channel->LastError().text;
  }
}

TEST(NetworkChannel, Rfc2217ServerThatDoesNotTakeTheOptionIsRefusedAtOpen) {
  struct Case {
    FakeServer::Behaviour behaviour;
    const char* says;
  };
  const Case cases[] = {
      {{.offerComPort = false}, "refused RFC 2217"},
      {{.confirmSettings = false}, "did not confirm"},  // takes 1 s plus the margin
  };
  // A server that refuses the option, or never confirms the settings, makes the open fail with a
  // text that says which.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    FakeServer server(c.behaviour);
    auto channel = MakeSystemSerialChannel();
    EXPECT_EQ(channel->OpenChannel(server.Url()), kPortError);
    EXPECT_NE(channel->OpenFailureText().find(c.says), std::string::npos) << channel->OpenFailureText();
  }
}

TEST(NetworkChannel, AServerThatGoesAwayIsALostConnectionAtOnce) {
  // Four cases: a close or a reset, each on a raw and on an RFC 2217 connection.
  for (bool reset : {false, true}) {
    for (bool telnet : {false, true}) {
      SCOPED_TRACE(std::string(reset ? "reset" : "closed") + (telnet ? " rfc2217" : " socket"));
      FakeServer server({.telnet = telnet});
      auto channel = MakeSystemSerialChannel();
      ASSERT_EQ(channel->OpenChannel(server.Url()), kOk) << channel->OpenFailureText();
      server.Drop(reset);
      const auto start = Clock::now();
      uint8_t b;
      // A read with a 10 s limit must report the loss within 5 s, not wait out its limit.
      EXPECT_EQ(channel->ReadByte(10000, b), kDeviceGone);
      EXPECT_LT(MsSince(start), 5000);
      EXPECT_EQ(channel->LostText().rfind(server.Url() + ": the connection was lost", 0), 0u) << channel->LostText();
      // Once lost, writes and pauses also return kDeviceGone without trying again.
      EXPECT_EQ(channel->WriteBytes(&b, 1), kDeviceGone);
      EXPECT_EQ(channel->Pause(10), kDeviceGone);
      channel->CloseChannel();
    }
  }
}

TEST(NetworkChannel, APauseNoticesTheLossAndKeepsWhatArrives) {
  FakeServer server({});
  auto channel = MakeSystemSerialChannel();
  ASSERT_EQ(channel->OpenChannel(server.Url()), kOk);
  // The 0xFF is sent doubled; a pause must keep the three bytes for later reads, not discard them.
  server.SendData({0x10, 0xFF, 0x02});
  EXPECT_EQ(channel->Pause(100), kOk);
  EXPECT_EQ(ReadAll(*channel, 3), (std::vector<uint8_t>{0x10, 0xFF, 0x02}));
  server.Drop(false);
  const auto start = Clock::now();
  // After the drop, a long pause ends early with kDeviceGone.
  EXPECT_EQ(channel->Pause(10000), kDeviceGone);
  EXPECT_LT(MsSince(start), 5000);
}

}  // namespace
}  // namespace zev
