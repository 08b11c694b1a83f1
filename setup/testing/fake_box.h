/*
 * Wires a ScriptedChannel into a LoaderLink and LoaderCommands, so that tests drive the real
 * command code against an in-memory responder. Each written frame reaches Answer, which decodes
 * it, logs the command and queues a reply frame. The flash map holds only bytes that are not 0xFF,
 * so an absent address reads as erased. Tests set `serial` and the fault fields before issuing
 * commands, then inspect `flash`, `Count` and `Codes`. The responder captures `this`, so a FakeBox
 * must stay where it was constructed.
 */
#pragma once
// A box for the setup tests: a responder on the in-memory channel that
// decodes every request frame, keeps a NOR flash (erase to 0xFF, programming
// only clears bits) and answers as the loader would. Faults can be switched on.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "link/loader_link.h"
#include "loader/loader_commands.h"
#include "tests/support/scripted_channel.h"

namespace zev::testing {

class FakeBox {
 public:
  struct Command {
    char code;
    uint32_t address;
    uint32_t length;
  };

  // m_channel keeps a raw pointer to the channel before ownership passes to the LoaderLink, which
  // then holds it for the FakeBox's life.
  FakeBox() {
    auto channel = std::make_unique<ScriptedChannel>();
    m_channel = channel.get();
    m_channel->responder = [this](ScriptedChannel& c, const Bytes& written) { Answer(c, written); };
    link = std::make_unique<LoaderLink>(std::move(channel));
    commands = std::make_unique<LoaderCommands>(*link);
  }

  // Link negotiation during opening is answered by Answer's Hello branch at any requested speed.
  ResultCode Open() { return link->OpenLink("COM1", 115200); }

  uint8_t ByteAt(uint32_t address) const {
    auto it = flash.find(address);
    return it == flash.end() ? 0xFF : it->second;
  }
  Bytes Read(uint32_t address, size_t n) const {
    Bytes out;
    for (size_t i = 0; i < n; ++i) out.push_back(ByteAt(address + static_cast<uint32_t>(i)));
    return out;
  }
  // Stores the bytes raw, 0xFF included, so a preloaded 0xFF sits in the map although ByteAt would
  // give the same value without it.
  void Preload(uint32_t address, const Bytes& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) flash[address + static_cast<uint32_t>(i)] = bytes[i];
  }
  int Count(char code) const {
    int n = 0;
    for (const Command& c : log) n += c.code == code;
    return n;
  }
  // One character per logged command in arrival order: for example "rdgghe" for status, identify,
  // two erases, one program and one read.
  std::string Codes() const {
    std::string s;
    for (const Command& c : log) s += c.code;
    return s;
  }

  std::unique_ptr<LoaderLink> link;
  std::unique_ptr<LoaderCommands> commands;

  std::string serial = "20012345";
  std::map<uint32_t, uint8_t> flash;  // bytes not 0xFF
  std::vector<Command> log;           // every command that reached the box

  bool silent = false;                // no answer to any command
  std::set<uint32_t> failErase;       // sector addresses answered with status 1
  std::set<uint32_t> failProgram;     // block addresses answered with status 1
  bool corruptReadBack = false;       // ReadMemory hands back one bit flipped

 private:
  // Sector starts in ascending order. An erase clears from its address up to the next larger
  // start, so this order bounds every erase; an address at or past the last start clears only its
  // own byte.
  static constexpr uint32_t kSectors[] = {0x1008000, 0x100C000, 0x1010000, 0x1040000, 0x1080000, 0x10C0000, 0x1100000};

  static uint32_t Be32(const Bytes& b, size_t at) {
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
  }

  // A frame is 0x10 0x02, then the payload with each data 0x10 doubled, then 0x10 0x03. Whatever
  // follows the end marker is ignored, and a frame without it gives nullopt. For example, 10 02 41
  // 10 10 10 03 yields the payload 41 10.
  static std::optional<Bytes> Decode(const Bytes& w) {
    if (w.size() < 5 || w[0] != 0x10 || w[1] != 0x02) return std::nullopt;
    Bytes payload;
    for (size_t i = 2; i + 1 < w.size(); ++i) {
      if (w[i] == 0x10) {
        if (w[i + 1] == 0x03) return payload;
        ++i;  // stuffed 0x10
      }
      payload.push_back(w[i]);
    }
    return std::nullopt;
  }

  // Prefixes an 11-bit length, with its high three bits in the first byte and its low eight in the
  // second; a 7-byte body gets 0x00 0x07.
  static void Reply(ScriptedChannel& c, const Bytes& body) {
    Bytes payload;
    payload.reserve(body.size() + 2);
    payload.push_back(static_cast<uint8_t>((body.size() >> 8) & 7));
    payload.push_back(static_cast<uint8_t>(body.size() & 0xFF));
    for (uint8_t b : body) payload.push_back(b);
    c.QueueFrame(payload);
  }

  void Answer(ScriptedChannel& c, const Bytes& written) {
    std::optional<Bytes> payload = Decode(written);
    if (!payload || payload->size() < 3) return;
    const Bytes& p = *payload;
    if ((p[0] & 0x10) == 0) {  // negotiation: answer Hello at any speed
      if (p[2] == 0x01) c.QueueFrame({0x00, 0x01, 0x01});
      return;
    }
    // p[0] and p[1] are the header; the loader command starts at p[2].
    Bytes body(p.begin() + 2, p.end());
    char code = static_cast<char>(body[0]);
    // Bytes 1 to 4 are the big-endian address and bytes 5 and 6 the big-endian length, each read
    // only when the body is long enough; otherwise 0 is logged.
    uint32_t address = body.size() >= 5 ? Be32(body, 1) : 0;
    uint32_t length = body.size() >= 7 ? (uint32_t(body[5]) << 8) | body[6] : 0;
    log.push_back({code, address, length});
    // Silent commands are still logged, so Codes shows what reached the box even when nothing was
    // answered.
    if (silent) return;
    switch (code) {
      case 'r':
        Reply(c, {0x00});
        break;
      case 'd': {
        Bytes answer = {'d', 0x00, 0x05, 0x29, 0x65, 0x1F, 0xA4};
        answer.insert(answer.end(), serial.begin(), serial.end());
        Reply(c, answer);
        break;
      }
      case 'g': {
        if (failErase.count(address)) {
          Reply(c, {'g', 0x01});
          break;
        }
        // Erasing at 0x100C000 stops at 0x1010000, dropping 0x4000 bytes; lower_bound keeps the
        // range half-open.
        uint32_t end = address + 1;
        for (uint32_t s : kSectors) {
          if (s > address) {
            end = s;
            break;
          }
        }
        flash.erase(flash.lower_bound(address), flash.lower_bound(end));
        Reply(c, {'g', 0x00});
        break;
      }
      case 'h': {
        if (failProgram.count(address)) {
          Reply(c, {'h', 0x01, 0, 0, 0, 0});
          break;
        }
        // New data is ANDed into what is stored, so bits only go from 1 to 0, and a cell back at
        // 0xFF leaves the map. Bytes past the frame's end are not written, even when the length
        // field says more.
        for (uint32_t i = 0; i < length && 7 + i < body.size(); ++i) {
          uint8_t value = ByteAt(address + i) & body[7 + i];
          if (value == 0xFF) flash.erase(address + i); else flash[address + i] = value;
        }
        Reply(c, {'h', 0x00, 0, 0, 0, 0});
        break;
      }
      case 'e': {
        Bytes answer = {'e', 0, 0, 0, 0, 0, 0};
        Bytes data = Read(address, length);
        // The low bit of the middle byte is flipped (byte 52 of a 104-byte read), so a read-back
        // comparison sees exactly one differing bit.
        if (corruptReadBack && !data.empty()) data[data.size() / 2] ^= 0x01;
        answer.insert(answer.end(), data.begin(), data.end());
        Reply(c, answer);
        break;
      }
      default:
        // Any other code gets a one-byte body echoing the code.
        Reply(c, {static_cast<uint8_t>(code)});
        break;
    }
  }

  ScriptedChannel* m_channel = nullptr;
};

}  // namespace zev::testing
