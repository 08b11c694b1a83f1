#pragma once
// The loader's command set of one session: each operation writes its request
// into the session's request buffer, runs one Transact and turns the answer
// into a ResultCode. The two 1500-byte buffers are shared by every command of
// the session, so a caller copies its results out before it issues the next
// command.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "link/loader_link.h"
#include "link/result_codes.h"
// Logic rows and signatures go in and out at the device's sizes.
#include "loader/logic_device.h"

namespace zev {

constexpr uint32_t kCommandBufferSize = 1500;
// Largest data block one ProgramMemory request can carry: 1498 - 7 header bytes.
constexpr uint16_t kMaxProgramLength = 1491;
// The most data bytes the tool puts in one ProgramMemory request (firmware
// blocks, stored configuration images): the request could carry more, but
// no caller relies on the loader taking them.
constexpr uint32_t kProgramBlockBytes = 1024;

// Command codes, each also a lower-case letter.
enum class LoaderCode : uint8_t {
  kIdentify = 'd',
  kReadMemory = 'e',
  kEraseSector = 'g',
  kProgramMemory = 'h',
  kSetIspMode = 'i',
  kReadLogicDeviceId = 'j',
  kReadLogicRow = 'k',
  kProgramLogicRow = 'l',
  kReadLogicSignature = 'm',
  kProgramLogicSignature = 'n',
  kEraseLogic = 'p',
  kStartFirmware = 'q',
  kQueryLoaderStatus = 'r',
};

// What the catalogue knows of one command besides its arguments.
struct CommandInfo {
  LoaderCode code;
  uint32_t extraMs;      // extra answer time handed to Transact
  int answerLength;      // exact answer body length demanded, or one of the markers below
  int minAnswerLength;   // the shortest answer whose bytes are read at all
  bool echoesCode;       // byte 0 of the answer must repeat the code
  ResultCode statusFailure;  // non-zero: byte 1 is a status, and this is its failure code
};
constexpr int kAnyLength = -1;
constexpr int kLengthPlusData = -2;  // ReadMemory: 7 + the requested length

// The catalogue entry of `code` (every code of LoaderCode has one).
const CommandInfo& CommandInfoFor(LoaderCode code);

class LoaderCommands {
 public:
  // Counts the link's requests from here on (ChangesSent): one command set
  // per link.
  explicit LoaderCommands(LoaderLink& link);
  ~LoaderCommands();
  LoaderCommands(const LoaderCommands&) = delete;
  LoaderCommands& operator=(const LoaderCommands&) = delete;

  // Copies `length` bytes to `destination` on success only.
  ResultCode ReadMemory(uint32_t address, uint16_t length, uint8_t* destination);
  ResultCode EraseSector(uint32_t address);
  // length at most kMaxProgramLength; a longer block is refused with
  // kRequestTooLong before anything is sent.
  ResultCode ProgramMemory(uint32_t address, uint16_t length, const uint8_t* data);
  ResultCode SetIspMode(uint8_t mode);
  // kBadAnswer when the answer is too short to carry the identifier.
  ResultCode ReadLogicDeviceId(uint8_t& identifier);
  ResultCode ReadLogicRow(uint8_t row, std::string& programmed, std::string& erased);
  // fuses must be exactly kLogicRowFuses characters, else kRequestTooLong
  // and nothing is sent.
  ResultCode ProgramLogicRow(uint8_t row, const std::string& fuses);
  ResultCode ReadLogicSignature(std::string& signature);
  // signature must be exactly kLogicSignatureBits characters, else
  // kRequestTooLong and nothing is sent.
  ResultCode ProgramLogicSignature(const std::string& signature);
  ResultCode EraseLogic();
  ResultCode StartFirmware();
  // Transact's result (answer length or a link code); the answer stays in
  // the answer buffer for the identification to decode.
  int Identify();
  int QueryLoaderStatus();

  // The shared answer buffer; only the first AnswerLength() bytes belong to
  // the last command's answer, the rest is left over from earlier ones.
  const uint8_t* Answer() const { return m_answer; }
  int AnswerLength() const { return m_answerLength; }
  LoaderLink& Link() { return m_link; }

  // How many requests that erase or program flash or the logic device were
  // written out on the wire since the session began, answered or not (one
  // stopped or lost once written among them): a front end compares two
  // readings to tell whether a command may have left the box changed. Safe
  // to read from another thread.
  uint32_t ChangesSent() const { return m_changesSent.load(std::memory_order_acquire); }
  // The code of the last of them (0 before the first), so that a command
  // still under way can be told by what it last sent.
  uint8_t LastChange() const { return m_lastChange.load(std::memory_order_acquire); }
  // Called on the session's thread each time one more of them was written,
  // while the command still waits for its answer.
  void OnChangeSent(std::function<void()> hook) { m_onChangeSent = std::move(hook); }

 private:
  // Sends the first `requestLength` bytes of the request buffer as `code`
  // and applies the catalogue's checks; returns the answer length or a code.
  // `dataLength` is the data a ReadMemory answer must carry.
  int Run(LoaderCode code, uint32_t requestLength, uint16_t dataLength = 0);
  // The link wrote the request of the command under way.
  void RequestWritten();

  LoaderLink& m_link;
  uint8_t m_request[kCommandBufferSize] = {};
  uint8_t m_answer[kCommandBufferSize] = {};
  int m_answerLength = 0;
  std::atomic<uint32_t> m_changesSent{0};
  std::atomic<uint8_t> m_lastChange{0};
  LoaderCode m_running = LoaderCode::kIdentify;
  std::function<void()> m_onChangeSent;
};

}  // namespace zev
