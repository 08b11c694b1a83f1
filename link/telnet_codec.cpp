#include "link/telnet_codec.h"

namespace zev {

void TelnetDecoder::Feed(const uint8_t* bytes, size_t n, Sink& sink) {
  using namespace telnet;
  size_t i = 0;
  while (i < n) {
    switch (m_state) {
      case State::kData: {
        // Runs of plain data are handed on whole: one call per chunk, not per byte.
        size_t start = i;
        while (i < n && bytes[i] != kIac) ++i;
        if (i > start) sink.OnData(bytes + start, i - start);
        if (i < n) {
          m_state = State::kIac;
          ++i;
        }
        break;
      }
      case State::kIac: {
        const uint8_t b = bytes[i++];
        if (b == kIac) {
          sink.OnData(&b, 1);
          m_state = State::kData;
        } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
          m_verb = b;
          m_state = State::kOption;
        } else if (b == kSb) {
          m_subLength = 0;
          m_subCut = false;
          m_state = State::kSub;
        } else {
          // NOP, GA, a stray SE and the other two-byte commands carry nothing for us.
          m_state = State::kData;
        }
        break;
      }
      case State::kOption:
        sink.OnOption(m_verb, bytes[i++]);
        m_state = State::kData;
        break;
      case State::kSub: {
        const uint8_t b = bytes[i++];
        if (b == kIac) {
          m_state = State::kSubIac;
        } else if (m_subLength < kMaxSubnegotiation) {
          m_sub[m_subLength++] = b;
        } else {
          m_subCut = true;
        }
        break;
      }
      case State::kSubIac: {
        const uint8_t b = bytes[i++];
        if (b == kSe) {
          sink.OnSubnegotiation(m_sub, m_subLength, m_subCut);
          m_state = State::kData;
        } else if (b == kIac) {
          if (m_subLength < kMaxSubnegotiation) {
            m_sub[m_subLength++] = b;
          } else {
            m_subCut = true;
          }
          m_state = State::kSub;
        } else {
          // A command inside a subnegotiation that never got its SE: the
          // subnegotiation is given up and the command taken as such, so a
          // server that forgets an SE does not swallow the data after it.
          m_state = State::kIac;
          --i;
        }
        break;
      }
    }
  }
}

void AppendTelnetData(const uint8_t* bytes, size_t n, std::vector<uint8_t>& out) {
  for (size_t i = 0; i < n; ++i) {
    out.push_back(bytes[i]);
    if (bytes[i] == telnet::kIac) out.push_back(telnet::kIac);
  }
}

}  // namespace zev
