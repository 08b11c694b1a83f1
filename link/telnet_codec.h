#pragma once
// The byte stream of a Telnet connection (RFC 854) as a serial device
// server speaks it: data with IAC (0xFF) doubled, option commands, and
// subnegotiations (RFC 2217's COM-PORT-OPTION travels in them). The far end
// is not trusted: a subnegotiation cut off, an IAC anywhere, or one that
// never ends costs bounded memory and time.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zev {

namespace telnet {
constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;
constexpr uint8_t kBinary = 0;
constexpr uint8_t kSuppressGoAhead = 3;
constexpr uint8_t kComPort = 44;
// The longest subnegotiation kept; the rest of a longer one is skipped (no
// COM-PORT-OPTION message comes near it).
constexpr size_t kMaxSubnegotiation = 64;
}  // namespace telnet

class TelnetDecoder {
 public:
  class Sink {
   public:
    virtual ~Sink() = default;
    virtual void OnData(const uint8_t* bytes, size_t n) = 0;
    // WILL, WONT, DO or DONT with its option.
    virtual void OnOption(uint8_t verb, uint8_t option) = 0;
    // A complete subnegotiation's bytes between IAC SB and IAC SE (IAC IAC
    // taken as one 0xFF); `cut` when it was longer than kMaxSubnegotiation
    // and only its start is given.
    virtual void OnSubnegotiation(const uint8_t* bytes, size_t n, bool cut) = 0;
  };

  // Decodes `n` bytes; a command or subnegotiation may span any number of
  // calls.
  void Feed(const uint8_t* bytes, size_t n, Sink& sink);

 private:
  enum class State { kData, kIac, kOption, kSub, kSubIac };
  State m_state = State::kData;
  uint8_t m_verb = 0;
  uint8_t m_sub[telnet::kMaxSubnegotiation] = {};
  size_t m_subLength = 0;
  bool m_subCut = false;
};

// Appends `n` data bytes to `out` with every IAC doubled.
void AppendTelnetData(const uint8_t* bytes, size_t n, std::vector<uint8_t>& out);

}  // namespace zev
