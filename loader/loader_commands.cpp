/*
 * Turns each loader operation into one request in the shared request buffer, sends it through the
 * link's Transact via Run, and checks the answer against the command's catalogue row before any
 * output is copied out. Run records the code under way so that RequestWritten, which the link
 * calls once a request is on the wire, can count erase and program requests and remember the last
 * one. Identify and QueryLoaderStatus return the answer length; every other command returns a link
 * code, a catalogue failure or kOk.
 */
#include "loader/loader_commands.h"

#include <cstring>

namespace zev {

namespace {

// Marks rows whose byte 1 carries no status; Run tests statusFailure against it, so no failure
// code may equal it.
constexpr ResultCode kNoStatus = 0;

// One row per command: code, extraMs, answer length, shortest readable
// answer, whether byte 0 echoes the code, and the failure of a status byte.
constexpr CommandInfo kCatalogue[] = {
    {LoaderCode::kIdentify, 1000, kAnyLength, 0, false, kNoStatus},
    {LoaderCode::kReadMemory, 10, kLengthPlusData, 7, true, kNoStatus},
    {LoaderCode::kEraseSector, 10000, 2, 2, true, kEraseFailed},
    {LoaderCode::kProgramMemory, 1000, 6, 6, true, kProgramFailed},
    {LoaderCode::kSetIspMode, 100, kAnyLength, 0, false, kNoStatus},
    {LoaderCode::kReadLogicDeviceId, 100, kAnyLength, 2, false, kNoStatus},
    {LoaderCode::kReadLogicRow, 100, 1 + 2 * kLogicRowFuses, 1 + 2 * kLogicRowFuses, false, kNoStatus},
    {LoaderCode::kProgramLogicRow, 300, kAnyLength, 0, false, kNoStatus},
    {LoaderCode::kReadLogicSignature, 100, 1 + kLogicSignatureBits, 1 + kLogicSignatureBits, false, kNoStatus},
    {LoaderCode::kProgramLogicSignature, 300, kAnyLength, 0, false, kNoStatus},
    {LoaderCode::kEraseLogic, 600, kAnyLength, 0, false, kNoStatus},
    {LoaderCode::kStartFirmware, 200, kAnyLength, 0, false, kNoStatus},
    {LoaderCode::kQueryLoaderStatus, 10, kAnyLength, 0, false, kNoStatus},
};

// Addresses and lengths go out most significant byte first, e.g. 0x1040000 becomes 01 04 00 00.
void PutBigEndian32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

void PutBigEndian16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}

// The requests that erase or program flash or the logic device.
bool ChangesTheBox(LoaderCode code) {
  switch (code) {
    case LoaderCode::kEraseSector:
    case LoaderCode::kProgramMemory:
    case LoaderCode::kProgramLogicRow:
    case LoaderCode::kProgramLogicSignature:
    case LoaderCode::kEraseLogic:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Linear search over the catalogue rows; a code with no row falls back to the Identify row, whose
// checks accept any answer.
const CommandInfo& CommandInfoFor(LoaderCode code) {
  for (const CommandInfo& info : kCatalogue) {
    if (info.code == code) return info;
  }
  // Every enumerator has a row; an unknown value can only come from a cast.
  return kCatalogue[0];
}

// Registers as the link's write hook; the destructor clears it so the link never calls into a
// destroyed command set.
LoaderCommands::LoaderCommands(LoaderLink& link) : m_link(link) {
  m_link.OnRequestWritten([this] { RequestWritten(); });
}

LoaderCommands::~LoaderCommands() { m_link.OnRequestWritten(nullptr); }

// Runs on the session's thread inside Transact, after the request is written and before the answer
// is read, with m_running still naming the command under way. The code is stored before the count
// is raised, so a reader that loads the new count with acquire also sees that code.
void LoaderCommands::RequestWritten() {
  if (!ChangesTheBox(m_running)) return;
  m_lastChange.store(static_cast<uint8_t>(m_running), std::memory_order_release);
  m_changesSent.fetch_add(1, std::memory_order_acq_rel);
  if (m_onChangeSent) m_onChangeSent();
}

// For ReadMemory of 4 bytes the demanded length is 7 + 4 = 11: a 7-byte header, then the data.
int LoaderCommands::Run(LoaderCode code, uint32_t requestLength, uint16_t dataLength) {
  const CommandInfo& info = CommandInfoFor(code);
  int expectedLength = info.answerLength == kLengthPlusData ? 7 + dataLength : info.answerLength;
  m_request[0] = static_cast<uint8_t>(code);
  m_running = code;
  int r = m_link.Transact(m_request, requestLength, m_answer, static_cast<int>(kCommandBufferSize), info.extraMs);
  if (r < 0) {
    // The buffer still holds an older answer; none of it belongs to this command.
    m_answerLength = 0;
    return r;
  }
  m_answerLength = r;

  // Checks run as length, minimum, echo, then status, so a wrong code or length gives kBadAnswer
  // even when byte 1 shows a failed status; the minimum guards every byte read later, e.g.
  // ReadLogicDeviceId reads byte 1 and its minimum is 2.
  if (expectedLength != kAnyLength && r != expectedLength) return kBadAnswer;
  if (r < info.minAnswerLength) return kBadAnswer;
  if (info.echoesCode && m_answer[0] != static_cast<uint8_t>(code)) return kBadAnswer;
  if (info.statusFailure != kNoStatus && m_answer[1] != 0) return info.statusFailure;
  return r;
}

ResultCode LoaderCommands::ReadMemory(uint32_t address, uint16_t length, uint8_t* destination) {
  // A null destination is refused before anything is sent, unless the length is zero.
  if (destination == nullptr && length > 0) return kRequestTooLong;
  PutBigEndian32(m_request + 1, address);
  PutBigEndian16(m_request + 5, length);
  int r = Run(LoaderCode::kReadMemory, 7, length);
  if (r < 0) return r;
  // Reached only after Run confirmed r == 7 + length, so the copy stays inside this answer.
  if (length > 0) std::memcpy(destination, m_answer + 7, length);
  return kOk;
}

ResultCode LoaderCommands::EraseSector(uint32_t address) {
  PutBigEndian32(m_request + 1, address);
  int r = Run(LoaderCode::kEraseSector, 5);
  return r < 0 ? r : kOk;
}

ResultCode LoaderCommands::ProgramMemory(uint32_t address, uint16_t length, const uint8_t* data) {
  // Refused here: the request buffer holds no more, and a cut-off block
  // would be programmed as if it were whole.
  if (length > kMaxProgramLength) return kRequestTooLong;
  if (data == nullptr && length > 0) return kRequestTooLong;
  PutBigEndian32(m_request + 1, address);
  PutBigEndian16(m_request + 5, length);
  // Data follows the 7-byte header; at 1491 bytes the request is 1498, inside the 1500-byte
  // buffer.
  if (length > 0) std::memcpy(m_request + 7, data, length);
  int r = Run(LoaderCode::kProgramMemory, 7u + length);
  return r < 0 ? r : kOk;
}

ResultCode LoaderCommands::SetIspMode(uint8_t mode) {
  m_request[1] = mode;
  int r = Run(LoaderCode::kSetIspMode, 2);
  return r < 0 ? r : kOk;
}

ResultCode LoaderCommands::ReadLogicDeviceId(uint8_t& identifier) {
  int r = Run(LoaderCode::kReadLogicDeviceId, 1);
  if (r < 0) return r;
  // Byte 1 exists because this command's catalogue minimum is 2.
  identifier = m_answer[1];
  return kOk;
}

ResultCode LoaderCommands::ReadLogicRow(uint8_t row, std::string& programmed, std::string& erased) {
  m_request[1] = row;
  int r = Run(LoaderCode::kReadLogicRow, 2);
  if (r < 0) return r;
  // The answer is one leading byte, then kLogicRowFuses programmed readings, then as many erased
  // ones; Run has already demanded exactly that length.
  const char* readings = reinterpret_cast<const char*>(m_answer + 1);
  programmed.assign(readings, kLogicRowFuses);
  erased.assign(readings + kLogicRowFuses, kLogicRowFuses);
  return kOk;
}

ResultCode LoaderCommands::ProgramLogicRow(uint8_t row, const std::string& fuses) {
  if (fuses.size() != kLogicRowFuses) return kRequestTooLong;
  m_request[1] = row;
  std::memcpy(m_request + 2, fuses.data(), kLogicRowFuses);
  int r = Run(LoaderCode::kProgramLogicRow, 2u + kLogicRowFuses);
  return r < 0 ? r : kOk;
}

ResultCode LoaderCommands::ReadLogicSignature(std::string& signature) {
  int r = Run(LoaderCode::kReadLogicSignature, 1);
  if (r < 0) return r;
  signature.assign(reinterpret_cast<const char*>(m_answer + 1), kLogicSignatureBits);
  return kOk;
}

ResultCode LoaderCommands::ProgramLogicSignature(const std::string& signature) {
  if (signature.size() != kLogicSignatureBits) return kRequestTooLong;
  std::memcpy(m_request + 1, signature.data(), kLogicSignatureBits);
  int r = Run(LoaderCode::kProgramLogicSignature, 1u + kLogicSignatureBits);
  return r < 0 ? r : kOk;
}

ResultCode LoaderCommands::EraseLogic() {
  int r = Run(LoaderCode::kEraseLogic, 1);
  return r < 0 ? r : kOk;
}

ResultCode LoaderCommands::StartFirmware() {
  int r = Run(LoaderCode::kStartFirmware, 1);
  return r < 0 ? r : kOk;
}

// Passes whatever length the link returns, leaving the answer in the buffer for the caller to
// decode.
int LoaderCommands::Identify() { return Run(LoaderCode::kIdentify, 1); }

int LoaderCommands::QueryLoaderStatus() { return Run(LoaderCode::kQueryLoaderStatus, 1); }

}  // namespace zev
