// The serial channel of a port behind a serial device server: raw TCP, or
// Telnet with RFC 2217's COM-PORT-OPTION, on the system's sockets.

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "link/clock.h"
#include "link/line_speeds.h"
#include "link/network_port.h"
#include "link/port_names.h"
#include "link/serial_channel.h"
#include "link/telnet_codec.h"

namespace zev {

namespace {

constexpr char kRfc2217Scheme[] = "rfc2217://";
constexpr char kSocketScheme[] = "socket://";

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// RFC 2217's client-to-server commands; the server answers each with the
// same number plus 100.
namespace cpo {
constexpr uint8_t kSetBaudRate = 1;
constexpr uint8_t kSetDataSize = 2;
constexpr uint8_t kSetParity = 3;
constexpr uint8_t kSetStopSize = 4;
constexpr uint8_t kSetControl = 5;
constexpr uint8_t kPurgeData = 12;
constexpr uint8_t kServerOffset = 100;
constexpr uint8_t kParityNone = 1;
constexpr uint8_t kOneStopBit = 1;
constexpr uint8_t kNoFlowControl = 1;
constexpr uint8_t kPurgeServerReceive = 1;
}  // namespace cpo

// A server gets this long to confirm each setting, beside the network margin.
constexpr uint32_t kConfirmLimitMs = 1000;
constexpr uint32_t kConnectLimitMs = 5000;
// What arrives and is not read yet is kept up to this much; the rest is
// dropped as a serial port's full input queue drops it.
constexpr size_t kMaxUnread = 64 * 1024;

// Bytes from the socket reach m_data either directly for raw TCP or through m_decoder, which calls
// back OnData, OnOption and OnSubnegotiation on this object. ReadByte, Pause, PurgeReceive and
// PumpUntil all read through Fill. Once Gone sets m_lost, the calls that check it answer
// kDeviceGone, and it stays set until the next OpenChannel.
class NetworkSerialChannel final : public SerialChannel, private TelnetDecoder::Sink {
 public:
  ~NetworkSerialChannel() override { CloseChannel(); }

  // m_lost is cleared first so that a connection lost earlier does not fail this one. The socket
  // is stored before StartComPort because the negotiation sends and reads through m_socket, and a
  // failed negotiation drops it again with CloseChannel.
  ResultCode OpenChannel(const ResolvedPort& port) override {
    if (m_socket) return Refuse(port.name + ": this channel already has " + m_url + " open");
    m_lost.clear();
    m_lastError = {};
    const std::string label = ComPortNumber(port.name) != 0 ? port.name + " (" + port.device + ")" : port.device;
    const NetworkPortAddress address = ParseNetworkPort(port.device);
    if (!address.error.empty()) return Refuse(label + ": " + address.error);
    std::unique_ptr<NetSocket> socket = MakeSystemSocket();
    std::string why;
    if (!socket->Connect(address.host, address.service, kConnectLimitMs + kNetworkMarginMs, why, m_lastError)) {
      return Refuse(label + ": " + why);
    }
    m_socket = std::move(socket);
    m_url = label;
    m_kind = address.kind;
    // Every per-connection state starts fresh here: speed, Telnet decoder, unread bytes and the
    // last failure text.
    m_lineSpeed = kOpeningLineSpeed;
    m_decoder = TelnetDecoder();
    m_data.clear();
    m_head = 0;
    m_failure.clear();
    if (m_kind == ChannelKind::kRfc2217) {
      const std::string problem = StartComPort();
      if (!problem.empty()) {
        // m_lost is preferred when set, since it names the lost connection and the system's error.
        const std::string text = label + ": " + (m_lost.empty() ? problem : m_lost);
        CloseChannel();
        return Refuse(text);
      }
    }
    // As a serial port is flushed when opened: what the far end sent before
    // is no answer to anything of ours.
    m_data.clear();
    m_head = 0;
    return kOk;
  }

  // Empty after a successful open, since OpenChannel clears it once connected.
  std::string OpenFailureText() const override { return m_failure; }

  // On a raw socket the speed is only recorded and nothing goes to the far end. Under RFC 2217 a
  // refused speed is followed by a request for the old one, and kPortError is returned with the
  // refusal's error kept, unless restoring finds the connection gone.
  ResultCode SetLineSpeed(uint32_t speed) override {
    if (!m_socket) return kPortError;
    if (!m_lost.empty()) return kDeviceGone;
    if (!IsLineSpeed(speed)) return kPortError;
    if (m_kind == ChannelKind::kSocket) {
      m_lineSpeed = speed;
      return kOk;
    }
    const uint32_t old = m_lineSpeed;
    const ResultCode r = SetBaudRate(speed);
    if (r == kOk) {
      m_lineSpeed = speed;
      return kOk;
    }
    if (r == kDeviceGone) return r;
    // The line stays at the speed it had, whatever the server made of the
    // refused one.
    const ChannelError refused = m_lastError;
    if (SetBaudRate(old) == kDeviceGone) return kDeviceGone;
    m_lastError = refused;
    return kPortError;
  }

  void PurgeReceive() override {
    if (!m_socket || !m_lost.empty()) return;
    // Drains what the socket already holds: at most 64 reads of up to 4096 raw bytes each,
    // stopping at the first read that brings no new data.
    for (int i = 0; i < 64 && Fill() == kOk;) ++i;
    const bool stale = m_head < m_data.size();
    m_data.clear();
    m_head = 0;
    // Bytes nobody asked for may have more behind them in the server: it is
    // asked to drop what it holds from the line, and its word awaited, since
    // a server may carry out the purge after the request that follows it
    // has been answered, and drop the answer. A clean line costs nothing.
    if (stale && m_kind == ChannelKind::kRfc2217) {
      Confirmation& c = m_confirmed[cpo::kPurgeData];
      c = Confirmation{};
      const uint8_t purge[] = {cpo::kPurgeData, cpo::kPurgeServerReceive};
      if (SendSubnegotiation(purge, sizeof purge) == kOk) {
        (void)PumpUntil([&] { return c.seen; }, kConfirmLimitMs + kNetworkMarginMs);
      }
      // Anything that arrived while the purge answer was awaited is dropped as well.
      m_data.clear();
      m_head = 0;
    }
  }

  // Buffered bytes are handed out before the connection state is checked, so bytes that arrived
  // before a loss can still be read. A zero time limit makes this one non-blocking read; otherwise
  // it waits for readability until Remaining runs out, and a packet holding only Telnet commands
  // just loops again.
  ResultCode ReadByte(uint32_t timeLimitMs, uint8_t& byte) override {
    if (TakeByte(byte)) return kOk;
    if (!m_socket) return kPortLost;
    if (!m_lost.empty()) return kDeviceGone;
    ResultCode r = Fill();
    if (r == kDeviceGone) return r;
    if (TakeByte(byte)) return kOk;
    if (timeLimitMs == 0) return kByteTimeout;
    const uint32_t start = TickCount();
    while (true) {
      const int left = Remaining(start, timeLimitMs);
      if (left < 0) return kByteTimeout;
      const int w = m_socket->Wait(false, left, m_lastError);
      if (w < 0) return kPortLost;
      if (w == 0) continue;
      r = Fill();
      if (r == kDeviceGone) return r;
      if (TakeByte(byte)) return kOk;
    }
  }

  ResultCode WriteBytes(const uint8_t* data, uint32_t count) override {
    if (!m_socket) return kWriteFailed;
    if (!m_lost.empty()) return kDeviceGone;
    m_out.clear();
    if (m_kind == ChannelKind::kRfc2217) {
      // In Telnet mode the data passes through AppendTelnetData; m_out is a member so its capacity
      // is reused from one write to the next.
      AppendTelnetData(data, count, m_out);
    } else {
      m_out.assign(data, data + count);
    }
    // The time allowed grows with the byte count: 1000 bytes give 10 * 1000 + 100 = 10100 ms plus
    // the network margin. The product is taken in 64 bits and clamped so it fits SendAll's 32-bit
    // limit.
    const uint64_t limit64 = 10ull * count + 100 + kNetworkMarginMs;
    const uint32_t limit = limit64 > 0xFFFFFFF0ull ? 0xFFFFFFF0u : static_cast<uint32_t>(limit64);
    return SendAll(m_out.data(), m_out.size(), limit, kWriteFailed);
  }

  // m_lost, m_failure and m_lastError are kept, so LostText and LastError still describe the last
  // connection after it is closed; Kind reports kSerial once m_socket is null.
  void CloseChannel() override {
    if (!m_socket) return;
    m_socket->Close();
    m_socket.reset();
    m_url.clear();
    m_data.clear();
    m_head = 0;
  }

  uint32_t LineSpeed() const override { return m_lineSpeed; }
  ChannelKind Kind() const override { return m_socket ? m_kind : ChannelKind::kSerial; }
  ChannelError LastError() const override { return m_lastError; }
  std::string LostText() const override { return m_lost; }

  // Without a connection this is only a sleep.
  ResultCode Pause(uint32_t milliseconds) override {
    if (!m_socket) {
      SleepPause(milliseconds);
      return kOk;
    }
    if (!m_lost.empty()) return kDeviceGone;
    // Whatever arrives meanwhile is kept for the reads after; a connection
    // that ends shows at once.
    const uint32_t start = TickCount();
    while (true) {
      const int left = Remaining(start, milliseconds);
      if (left < 0) return kOk;
      const int w = m_socket->Wait(false, left, m_lastError);
      if (w < 0) {
        // A failed wait sleeps out the rest, so the call still lasts about as long as asked.
        SleepPause(static_cast<uint32_t>(left));
        return kOk;
      }
      if (w > 0 && Fill() == kDeviceGone) return kDeviceGone;
    }
  }

 private:
  // Unsigned subtraction keeps elapsed right across a TickCount wraparound. The +1 lets the last
  // millisecond count: start 1000, limit 500, at 1500 elapsed is 500 and 1 ms is left; at 1501 the
  // result is -1. Values above INT_MAX are clamped.
  static int Remaining(uint32_t start, uint32_t limit) {
    const uint32_t elapsed = TickCount() - start;
    if (elapsed > limit) return -1;
    const uint32_t left = limit - elapsed + 1;
    return left > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(left);
  }

  ResultCode Refuse(std::string text) {
    m_failure = std::move(text);
    return kPortError;
  }

  // Once the head reaches the end, the vector is emptied so consumed bytes do not pile up in it.
  bool TakeByte(uint8_t& byte) {
    if (m_head >= m_data.size()) return false;
    byte = m_data[m_head++];
    if (m_head == m_data.size()) {
      m_data.clear();
      m_head = 0;
    }
    return true;
  }

  // Builds "<url>: the connection was lost (<call>: <text>)"; setting m_lost makes the calls that
  // check it answer kDeviceGone from then on.
  ResultCode Gone(const ChannelError& error) {
    m_lastError = error;
    m_lost = m_url + ": the connection was lost (" + error.call + ": " + error.text + ")";
    return kDeviceGone;
  }

  // One non-blocking read: kOk when data came, kByteTimeout when none did
  // (Telnet commands alone are no data), kDeviceGone when the connection ended.
  ResultCode Fill() {
    uint8_t raw[4096];
    ChannelError error;
    const int n = m_socket->Receive(raw, sizeof raw, error);
    if (n < 0) return Gone(error);
    if (n == 0) return kByteTimeout;
    const size_t before = m_data.size() - m_head;
    if (m_kind == ChannelKind::kRfc2217) {
      m_decoder.Feed(raw, static_cast<size_t>(n), *this);
    } else {
      OnData(raw, static_cast<size_t>(n));
    }
    if (!m_lost.empty()) return kDeviceGone;
    return m_data.size() - m_head > before ? kOk : kByteTimeout;
  }

  // A short send waits for writability in what is left of the one time limit, measured from the
  // first send. A failed send always gives kDeviceGone through Gone; running out of time or a
  // failed wait gives onTimeout, which is kWriteFailed for data and kPortError for Telnet control.
  ResultCode SendAll(const uint8_t* bytes, size_t n, uint32_t limitMs, ResultCode onTimeout) {
    const uint32_t start = TickCount();
    size_t done = 0;
    while (done < n) {
      ChannelError error;
      const int sent = m_socket->Send(bytes + done, n - done, error);
      if (sent < 0) return Gone(error);
      done += static_cast<size_t>(sent);
      if (done == n) break;
      const int left = Remaining(start, limitMs);
      if (left < 0) {
        m_lastError = {"send", 0,
                       "only " + std::to_string(done) + " of " + std::to_string(n) + " bytes went out in time"};
        return onTimeout;
      }
      if (m_socket->Wait(true, left, m_lastError) < 0) return onTimeout;
    }
    return kOk;
  }

  // Sends the three bytes IAC, verb, option; OnOption ignores the result.
  ResultCode SendCommand(uint8_t verb, uint8_t option) {
    const uint8_t bytes[] = {telnet::kIac, verb, option};
    return SendAll(bytes, sizeof bytes, kConfirmLimitMs, kPortError);
  }

  // Frames the body as IAC SB COM-PORT-OPTION ... IAC SE, the body passing through
  // AppendTelnetData as data does.
  ResultCode SendSubnegotiation(const uint8_t* body, size_t n) {
    std::vector<uint8_t> bytes = {telnet::kIac, telnet::kSb, telnet::kComPort};
    AppendTelnetData(body, n, bytes);
    bytes.push_back(telnet::kIac);
    bytes.push_back(telnet::kSe);
    return SendAll(bytes.data(), bytes.size(), kConfirmLimitMs, kPortError);
  }

  // Reads until `done` holds: kOk, kByteTimeout after `limitMs`, or kDeviceGone.
  template <typename Done>
  ResultCode PumpUntil(Done done, uint32_t limitMs) {
    // The condition is tested before any wait, so one already met returns kOk without reading.
    // Fill results other than kDeviceGone are ignored; only the condition, the time or a lost
    // connection ends the loop, and a failed wait gives kPortError.
    const uint32_t start = TickCount();
    while (!done()) {
      if (!m_lost.empty()) return kDeviceGone;
      const int left = Remaining(start, limitMs);
      if (left < 0) return kByteTimeout;
      const int w = m_socket->Wait(false, left, m_lastError);
      if (w < 0) return kPortError;
      if (w > 0 && Fill() == kDeviceGone) return kDeviceGone;
    }
    return kOk;
  }

  // The Telnet options this end wants, then the line settings; "" when the
  // server has taken them all, else why not.
  std::string StartComPort() {
    // Negotiation tables and confirmations start clean for each connection.
    m_mine.fill(OptionState::kNo);
    m_his.fill(OptionState::kNo);
    m_comPortRefused = false;
    for (auto& c : m_confirmed) c = Confirmation{};
    const uint8_t start[] = {telnet::kIac, telnet::kWill, telnet::kBinary, telnet::kIac, telnet::kDo, telnet::kBinary,
                             telnet::kIac, telnet::kWill, telnet::kSuppressGoAhead, telnet::kIac, telnet::kDo,
                             telnet::kSuppressGoAhead, telnet::kIac, telnet::kWill, telnet::kComPort};
    // Marking these as asked lets OnOption take the server's WILL or DO as the answer to this
    // request rather than as a request needing a reply.
    m_mine[telnet::kBinary] = m_mine[telnet::kSuppressGoAhead] = m_mine[telnet::kComPort] = OptionState::kAsked;
    m_his[telnet::kBinary] = m_his[telnet::kSuppressGoAhead] = OptionState::kAsked;
    if (SendAll(start, sizeof start, kConfirmLimitMs, kPortError) != kOk) return "the server took no Telnet options";
    const uint32_t limit = kConfirmLimitMs + kNetworkMarginMs;
    // Only the COM-PORT-OPTION answer is awaited; answers about binary mode and go-aheads are
    // handled by OnOption whenever they arrive.
    ResultCode r = PumpUntil([&] { return m_mine[telnet::kComPort] != OptionState::kAsked; }, limit);
    if (r == kDeviceGone) return m_lost;
    if (r != kOk || m_mine[telnet::kComPort] != OptionState::kYes) {
      // m_comPortRefused tells an explicit refusal apart from silence.
      return m_comPortRefused ? "the server refused RFC 2217 (COM-PORT-OPTION); for a raw TCP port use socket://"
                              : "the server did not take RFC 2217 (COM-PORT-OPTION) within " +
                                    std::to_string(limit) + " ms; for a raw TCP port use socket://";
    }
    // 8 data bits, no parity, 1 stop bit at the opening speed. Flow control
    // is asked off too, but not awaited: common servers do not confirm it.
    if (SetBaudRate(kOpeningLineSpeed) != kOk) return m_lost.empty() ? m_lastError.text : m_lost;
    const uint8_t settings[][2] = {{cpo::kSetDataSize, 8},
                                   {cpo::kSetParity, cpo::kParityNone},
                                   {cpo::kSetStopSize, cpo::kOneStopBit}};
    // Each slot is cleared before its request so an older answer is not counted, and all three go
    // out before one common wait.
    for (const auto& s : settings) {
      m_confirmed[s[0]] = Confirmation{};
      if (SendSubnegotiation(s, 2) != kOk) return m_lost.empty() ? "the line settings could not be sent" : m_lost;
    }
    const uint8_t control[] = {cpo::kSetControl, cpo::kNoFlowControl};
    if (SendSubnegotiation(control, 2) != kOk) return m_lost.empty() ? "the line settings could not be sent" : m_lost;
    r = PumpUntil(
        [&] {
          return std::all_of(std::begin(settings), std::end(settings),
                             [&](const uint8_t(&s)[2]) { return m_confirmed[s[0]].seen; });
        },
        limit);
    if (r == kDeviceGone) return m_lost;
    for (const auto& s : settings) {
      if (!m_confirmed[s[0]].seen) {
        return "the server did not confirm the line settings (8 data bits, no parity, 1 stop bit) within " +
               std::to_string(limit) + " ms";
      }
      // The answer must repeat the value asked for: a data size answered with 7 instead of 8
      // fails.
      if (m_confirmed[s[0]].length < 1 || m_confirmed[s[0]].value[0] != s[1]) {
        return "the server did not take the line settings (8 data bits, no parity, 1 stop bit)";
      }
    }
    return "";
  }

  ResultCode SetBaudRate(uint32_t speed) {
    // The speed goes big-endian in four bytes: 115200 is 0x0001C200 and is sent as 00 01 C2 00.
    const uint8_t body[] = {cpo::kSetBaudRate, static_cast<uint8_t>(speed >> 24), static_cast<uint8_t>(speed >> 16),
                            static_cast<uint8_t>(speed >> 8), static_cast<uint8_t>(speed)};
    Confirmation& c = m_confirmed[cpo::kSetBaudRate];
    c = Confirmation{};
    ResultCode r = SendSubnegotiation(body, sizeof body);
    if (r != kOk) return r;
    // The next byte must go at the new speed: the server says when its line runs at it.
    const uint32_t limit = kConfirmLimitMs + kNetworkMarginMs;
    r = PumpUntil([&] { return c.seen; }, limit);
    if (r == kDeviceGone) return r;
    if (!c.seen) {
      m_lastError = {"SET-BAUDRATE", 0,
                     "the server did not confirm " + std::to_string(speed) + " bit/s within " +
                         std::to_string(limit) + " ms"};
      return kPortError;
    }
    // An answer shorter than four bytes is read as 0.
    const uint32_t got = c.length >= 4 ? (uint32_t{c.value[0]} << 24) | (uint32_t{c.value[1]} << 16) |
                                             (uint32_t{c.value[2]} << 8) | c.value[3]
                                       : 0;
    if (got != speed) {
      m_lastError = {"SET-BAUDRATE", 0,
                     "the server refused " + std::to_string(speed) + " bit/s (it answered " + std::to_string(got) +
                         ")"};
      return kPortError;
    }
    return kOk;
  }

  // TelnetDecoder::Sink
  void OnData(const uint8_t* bytes, size_t n) override {
    // Room is kMaxUnread less the unread bytes, never below zero: with 65000 unread of 65536, only
    // the first 536 bytes of a 4096-byte chunk are kept.
    const size_t room = kMaxUnread > m_data.size() - m_head ? kMaxUnread - (m_data.size() - m_head) : 0;
    m_data.insert(m_data.end(), bytes, bytes + std::min(n, room));
  }

  // Example: after our WILL COM-PORT-OPTION the state is kAsked; the server's DO moves it to kYes
  // with no reply. An unasked WILL for an unwanted option gets DONT and the state stays kNo.
  void OnOption(uint8_t verb, uint8_t option) override {
    // The states of RFC 1143: a reply goes out only where a state changes,
    // so that two ends cannot answer each other without end.
    const bool his = verb == telnet::kWill || verb == telnet::kWont;
    const bool positive = verb == telnet::kWill || verb == telnet::kDo;
    // Binary and no go-aheads both ways; COM-PORT-OPTION on our side only.
    const bool wanted = option == telnet::kBinary || option == telnet::kSuppressGoAhead ||
                        (option == telnet::kComPort && !his);
    OptionState& s = his ? m_his[option] : m_mine[option];
    const uint8_t agree = his ? telnet::kDo : telnet::kWill;
    const uint8_t refuse = his ? telnet::kDont : telnet::kWont;
    // A DONT for COM-PORT-OPTION is recorded so StartComPort can report a refusal instead of a
    // timeout.
    if (!his && option == telnet::kComPort && !positive) m_comPortRefused = true;
    if (positive) {
      if (s == OptionState::kAsked) {
        s = OptionState::kYes;
      } else if (s == OptionState::kNo) {
        // An unasked request is agreed to only for a wanted option; either way it is answered
        // once.
        if (wanted) s = OptionState::kYes;
        (void)SendCommand(wanted ? agree : refuse, option);
      }
    } else if (s != OptionState::kNo) {
      // A refusal of an option we had asked for only ends the request; a reply goes out only when
      // an agreed option is withdrawn.
      const bool wasYes = s == OptionState::kYes;
      s = OptionState::kNo;
      if (wasYes) (void)SendCommand(refuse, option);
    }
  }

  // Server answers 101 to 112 are stored in slots 1 to 12; only the first four value bytes are
  // kept, enough for a baud rate. The third argument is not used.
  void OnSubnegotiation(const uint8_t* bytes, size_t n, bool) override {
    if (n < 2 || bytes[0] != telnet::kComPort) return;
    const uint8_t command = bytes[1];
    // Line and modem state notices, and anything unknown, are let pass.
    if (command <= cpo::kServerOffset || command > cpo::kServerOffset + cpo::kPurgeData) return;
    Confirmation& c = m_confirmed[command - cpo::kServerOffset];
    c.seen = true;
    c.length = std::min<size_t>(n - 2, sizeof c.value);
    std::memcpy(c.value, bytes + 2, c.length);
  }

  // kAsked means a request of ours awaits its answer.
  enum class OptionState : uint8_t { kNo, kAsked, kYes };
  // One server answer to a command, with up to four bytes of its value.
  struct Confirmation {
    bool seen = false;
    size_t length = 0;
    uint8_t value[4] = {};
  };

  std::unique_ptr<NetSocket> m_socket;
  ChannelKind m_kind = ChannelKind::kSocket;
  std::string m_url;      // as named in messages, while open
  std::string m_failure;  // why the last OpenChannel failed
  std::string m_lost;     // why the connection is taken to be lost; empty while it is there
  ChannelError m_lastError;
  uint32_t m_lineSpeed = kOpeningLineSpeed;
  TelnetDecoder m_decoder;
  // Indexed by option number: m_mine for options on our side, m_his for the server's side; 256
  // entries cover every option byte.
  std::array<OptionState, 256> m_mine{};
  std::array<OptionState, 256> m_his{};
  bool m_comPortRefused = false;
  // Indexed by command number 0 to kPurgeData; slot 0 is not used.
  Confirmation m_confirmed[cpo::kPurgeData + 1];
  // Bytes received and not yet read; m_head is the index of the next one.
  std::vector<uint8_t> m_data;
  size_t m_head = 0;
  std::vector<uint8_t> m_out;
};

// A system channel that is, once open, whichever kind its port's name asks for.
class ChoosingChannel final : public SerialChannel {
 public:
  // Each kind of channel is made once and kept for later opens. m_current points at the kind the
  // last OpenChannel chose, even when that open failed, so OpenFailureText reads its reason.
  ResultCode OpenChannel(const ResolvedPort& port) override {
    if (IsNetworkPortName(port.device)) {
      if (!m_network) m_network = MakeNetworkSerialChannel();
      m_current = m_network.get();
    } else {
      if (!m_device) m_device = MakeDeviceSerialChannel();
      m_current = m_device.get();
    }
    return m_current->OpenChannel(port);
  }
  // Before any open, each call gives a fixed default.
  std::string OpenFailureText() const override { return m_current ? m_current->OpenFailureText() : ""; }
  ResultCode SetLineSpeed(uint32_t speed) override { return m_current ? m_current->SetLineSpeed(speed) : kPortError; }
  void PurgeReceive() override {
    if (m_current) m_current->PurgeReceive();
  }
  ResultCode ReadByte(uint32_t timeLimitMs, uint8_t& byte) override {
    return m_current ? m_current->ReadByte(timeLimitMs, byte) : kPortLost;
  }
  ResultCode WriteBytes(const uint8_t* data, uint32_t count) override {
    return m_current ? m_current->WriteBytes(data, count) : kWriteFailed;
  }
  void CloseChannel() override {
    if (m_current) m_current->CloseChannel();
  }
  uint32_t LineSpeed() const override { return m_current ? m_current->LineSpeed() : kOpeningLineSpeed; }
  ChannelKind Kind() const override { return m_current ? m_current->Kind() : ChannelKind::kSerial; }
  ChannelError LastError() const override { return m_current ? m_current->LastError() : ChannelError{}; }
  std::string LostText() const override { return m_current ? m_current->LostText() : ""; }
  uint32_t Ticks() override { return m_current ? m_current->Ticks() : TickCount(); }
  ResultCode Pause(uint32_t milliseconds) override {
    if (m_current) return m_current->Pause(milliseconds);
    SleepPause(milliseconds);
    return kOk;
  }

 private:
  std::unique_ptr<SerialChannel> m_device;
  std::unique_ptr<SerialChannel> m_network;
  SerialChannel* m_current = nullptr;
};

}  // namespace

bool IsNetworkPortName(const std::string& name) {
  // Schemes are matched without regard to case.
  return StartsWithNoCase(name, kRfc2217Scheme) || StartsWithNoCase(name, kSocketScheme);
}

NetworkPortAddress ParseNetworkPort(const std::string& url) {
  NetworkPortAddress a;
  const std::string usage = " (rfc2217://HOST:PORT or socket://HOST:PORT)";
  std::string rest;
  if (StartsWithNoCase(url, kRfc2217Scheme)) {
    a.kind = ChannelKind::kRfc2217;
    rest = url.substr(std::strlen(kRfc2217Scheme));
  } else if (StartsWithNoCase(url, kSocketScheme)) {
    a.kind = ChannelKind::kSocket;
    rest = url.substr(std::strlen(kSocketScheme));
  } else {
    a.error = "not a network port" + usage;
    return a;
  }
  // A slash closing the address is common in copied URLs; nothing may follow it.
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::string host;
  std::string after;
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos) {
      a.error = "an IPv6 address without its closing bracket" + usage;
      return a;
    }
    host = rest.substr(1, close - 1);
    after = rest.substr(close + 1);
    if (!after.empty() && after[0] != ':') {
      a.error = "unexpected text after the address" + usage;
      return a;
    }
  } else {
    const size_t colon = rest.rfind(':');
    // Without brackets the host may hold no colon, so two or more colons mean an unbracketed IPv6
    // address.
    if (colon != std::string::npos && rest.find(':') != colon) {
      a.error = "an IPv6 address must be in brackets" + usage;
      return a;
    }
    host = colon == std::string::npos ? rest : rest.substr(0, colon);
    after = colon == std::string::npos ? "" : rest.substr(colon);
  }
  if (host.empty()) {
    a.error = "no host" + usage;
    return a;
  }
  for (char c : host) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == '/' || c == '@' || c == '?' || c == '#' ||
        static_cast<unsigned char>(c) < 0x20) {
      a.error = "not a host name or address: " + host + usage;
      return a;
    }
  }
  // after holds the colon and the digits, so fewer than two characters means no port number.
  if (after.size() < 2) {
    a.error = "no port number" + usage;
    return a;
  }
  const std::string digits = after.substr(1);
  // At most five digits are allowed, so std::stoul cannot overflow; a leading-zero port such as
  // "007" passes and becomes "7".
  if (digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      std::stoul(digits) == 0 || std::stoul(digits) > 65535) {
    a.error = "not a port number (1 to 65535): " + digits + usage;
    return a;
  }
  a.host = host;
  a.service = std::to_string(std::stoul(digits));
  return a;
}

// Service strings are compared after ParseNetworkPort has turned them into plain numbers, hosts
// first without regard to case and then by resolved addresses, any shared address counting as a
// match. A name that fails to parse never matches, not even itself.
bool SameNetworkPort(const std::string& a, const std::string& b) {
  const NetworkPortAddress x = ParseNetworkPort(a);
  const NetworkPortAddress y = ParseNetworkPort(b);
  if (!x.error.empty() || !y.error.empty()) return false;
  if (x.service != y.service) return false;
  std::string hx = x.host;
  std::string hy = y.host;
  std::transform(hx.begin(), hx.end(), hx.begin(), [](unsigned char c) { return std::tolower(c); });
  std::transform(hy.begin(), hy.end(), hy.begin(), [](unsigned char c) { return std::tolower(c); });
  if (hx == hy) return true;
  const std::vector<std::string> ax = ResolveHostAddresses(x.host);
  const std::vector<std::string> ay = ResolveHostAddresses(y.host);
  for (const std::string& s : ax) {
    if (std::find(ay.begin(), ay.end(), s) != ay.end()) return true;
  }
  return false;
}

// Always the network kind, whatever name is opened later.
std::unique_ptr<SerialChannel> MakeNetworkSerialChannel() { return std::make_unique<NetworkSerialChannel>(); }

// Picks the device or network kind anew at each open, from the port's device name.
std::unique_ptr<SerialChannel> MakeSystemSerialChannel() { return std::make_unique<ChoosingChannel>(); }

}  // namespace zev
