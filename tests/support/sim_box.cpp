/*
 * Builds a SimBox from SimChannel (given zev5-sim's options with the loader's speed put first) and
 * a BoxSession over that channel, and reads back what the loader was asked from the channel's
 * transcript. Requests turns transcript payloads into request bodies; Codes, RequestAddress and
 * RequestLength read fields of those bodies.
 */
#include "tests/support/sim_box.h"

namespace zev::testing {

namespace {

constexpr uint8_t kCommandFlag = 0x10;

std::vector<std::string> AtSpeed(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"--speed", std::to_string(SimBox::kSpeed)};
  all.insert(all.end(), args.begin(), args.end());  // a --speed of their own comes later and wins
  return all;
}

}  // namespace

SimBox::SimBox(const std::vector<std::string>& args)
    : m_sim(std::make_unique<SimChannel>(AtSpeed(args))),
      m_session(std::make_unique<BoxSession>(*m_sim)),
      sim(*m_sim),
      session(*m_session),
      link(m_session->Link()),
      commands(m_session->Commands()) {}

SimBox::~SimBox() { link.CloseLink(); }

ResultCode SimBox::Open(uint32_t speed) {
  if (!sim.Started()) return kPortError;
  return link.OpenLink("COM1", speed);
}

std::vector<Bytes> SimBox::Requests() const {
  std::vector<Bytes> out;
  for (const SimChannel::Payload& p : sim.transcript) {
    // Skips answers the loader sent, payloads too short to hold a command letter after the two
    // header bytes, and frames without the kCommandFlag bit in their first byte.
    if (!p.received || p.bytes.size() < 3 || (p.bytes[0] & kCommandFlag) == 0) continue;
    out.emplace_back(p.bytes.begin() + 2, p.bytes.end());
  }
  return out;
}

std::string SimBox::Codes() const {
  std::string codes;
  for (const Bytes& body : Requests()) codes += static_cast<char>(body[0]);
  return codes;
}

Bytes SimBox::Flash(uint32_t address, size_t n) const {
  Bytes out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(sim.Box().FlashByte(address + static_cast<uint32_t>(i)));
  return out;
}

// Big-endian address in bytes 1 to 4, after the command letter; 0 when the body is too short to
// hold it.
uint32_t RequestAddress(const Bytes& body) { return body.size() >= 5 ? Be32(body, 1) : 0; }

uint32_t RequestLength(const Bytes& body) {
  // Big-endian 16-bit length in bytes 5 and 6: 0x01, 0x00 gives 256; 0 when the body is shorter.
  return body.size() >= 7 ? (static_cast<uint32_t>(body[5]) << 8) | body[6] : 0;
}

}  // namespace zev::testing
