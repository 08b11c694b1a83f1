/*
 * Simulates the box behind the loader protocol. Handle dispatches a request by its first byte to
 * one handler, which checks the request's exact length, acts on the flash array, the logic rows or
 * the UES bits, and returns either silence or a reply body. Flash behaves like NOR memory, and the
 * rows and UES are strings of '0' and '1' that programming can only clear; every real change sets
 * m_changed. The m_faults fields alter answers per command. The row and signature commands need
 * ISP mode, which SetIsp turns on and StartFirmware turns off while ending the session.
 */
#include "sim/device.h"

#include <algorithm>

namespace zev5sim {

namespace {

constexpr std::uint8_t kIdentify = 'd';
constexpr std::uint8_t kReadMemory = 'e';
constexpr std::uint8_t kEraseSector = 'g';
constexpr std::uint8_t kProgramMemory = 'h';
constexpr std::uint8_t kSetIsp = 'i';
constexpr std::uint8_t kDeviceId = 'j';
constexpr std::uint8_t kReadRow = 'k';
constexpr std::uint8_t kProgramRow = 'l';
constexpr std::uint8_t kReadSignature = 'm';
constexpr std::uint8_t kProgramSignature = 'n';
constexpr std::uint8_t kEraseLogic = 'p';
constexpr std::uint8_t kStartFirmware = 'q';
constexpr std::uint8_t kStatus = 'r';

// The answer's 11-bit length field is the hard limit of what can be sent.
constexpr std::size_t kMaxAnswerBody = 0x7FF;

// There is no bounds check here: callers check the request's length first.
std::uint32_t Be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
         std::uint32_t(b[at + 3]);
}

std::uint16_t Be16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

void Put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  Put16(b, static_cast<std::uint16_t>(v >> 16));
  Put16(b, static_cast<std::uint16_t>(v));
}

// A default Answer, unlike Reply, which marks the answer as present.
Answer Silence() { return {}; }

Answer Reply(std::vector<std::uint8_t> body) {
  Answer a;
  a.present = true;
  a.body = std::move(body);
  return a;
}

bool AllFuseChars(const std::string& s) {
  for (char c : s)
    if (c != '0' && c != '1') return false;
  return true;
}

// E2 cells like NOR flash: programming pulls '1' to '0', never back.
std::string ProgramOver(const std::string& stored, const std::string& written) {
  std::string out = stored;
  // Only positions both strings have can change, and a shorter written string leaves the tail as
  // stored. For example, stored "110" written with "011" gives "010".
  for (std::size_t i = 0; i < out.size() && i < written.size(); ++i)
    if (written[i] == '0') out[i] = '0';
  return out;
}

// Anything other than '0' turns into '0'.
char Flip(char c) { return c == '0' ? '1' : '0'; }

}  // namespace

// Starts fully erased: all flash is 0xFF and every row fuse and UES bit is '1'.
Device::Device()
    : m_flash(kFlashEnd - kFlashStart, 0xFF),
      m_rows(kLogicRows, std::string(kRowFuses, '1')),
      m_ues(kUesBits, '1') {}

// The length is compared with the room left after the address instead of being added to it, so the
// check cannot overflow. A zero length at a mapped address counts as mapped.
bool Device::Mapped(std::uint32_t address, std::uint32_t length) {
  if (address < kFlashStart || address >= kFlashEnd) return false;
  return length <= kFlashEnd - address;
}

// Only exact sector starts are found; an address inside a sector gives nullopt, so the erase
// refuses it.
std::optional<std::size_t> Device::SectorIndexAt(std::uint32_t start) {
  for (std::size_t i = 0; i < kSectors.size(); ++i)
    if (kSectors[i].start == start) return i;
  return std::nullopt;
}

std::uint8_t Device::FlashByte(std::uint32_t address) const {
  if (!Mapped(address, 1)) return 0xFF;
  return m_flash[address - kFlashStart];
}

// Copies the bytes raw, without the NOR rule, so that test setup can store any pattern. Out of
// range, flash is left untouched and false is returned.
bool Device::PutFlash(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
  if (!Mapped(address, static_cast<std::uint32_t>(bytes.size()))) return false;
  std::copy(bytes.begin(), bytes.end(), m_flash.begin() + (address - kFlashStart));
  return true;
}

void Device::PrepareFirmwareValue(std::uint16_t value) {
  // Writes four fixed marker bytes, followed by the value in big-endian order.
  PutFlash(kMarkerAddress, {0xAA, 0x55, 0x55, 0xAA, static_cast<std::uint8_t>(value >> 8),
                            static_cast<std::uint8_t>(value)});
}

std::uint16_t Device::StoredFirmwareValue() const {
  // Returns 0 when any marker byte differs, for example after the sector has been erased.
  if (FlashByte(kMarkerAddress) != 0xAA || FlashByte(kMarkerAddress + 1) != 0x55 ||
      FlashByte(kMarkerAddress + 2) != 0x55 || FlashByte(kMarkerAddress + 3) != 0xAA)
    return 0;
  return static_cast<std::uint16_t>((FlashByte(kFirmwareValueAddress) << 8) | FlashByte(kFirmwareValueAddress + 1));
}

bool Device::SetRow(int row, const std::string& fuses) {
  // Test setup bypasses the programming rule here; bad input leaves the row unchanged.
  if (row < 0 || row >= kLogicRows || fuses.size() != kRowFuses || !AllFuseChars(fuses)) return false;
  m_rows[row] = fuses;
  return true;
}

bool Device::SetUes(const std::string& bits) {
  if (bits.size() != kUesBits || !AllFuseChars(bits)) return false;
  m_ues = bits;
  return true;
}

bool Device::SetSerial(const std::string& serial) {
  // Only 8 or 10 characters are accepted; any other length keeps the old serial.
  if (serial.size() != 8 && serial.size() != 10) return false;
  m_serial = serial;
  return true;
}

std::string Device::UesBitsOf(const std::string& text) {
  std::string bits;
  // Takes 15 characters of 8 bits each, most significant bit first, so 120 bits. Shorter text is
  // padded with zero bytes and longer text is cut. 'A' (0x41) becomes 01000001.
  for (int p = 0; p < 15; ++p) {
    unsigned c = p < static_cast<int>(text.size()) ? static_cast<unsigned char>(text[p]) : 0;
    for (int b = 7; b >= 0; --b) bits += ((c >> b) & 1) ? '1' : '0';
  }
  return bits;
}

std::string Device::UesTextOf(const std::string& bits) {
  std::string text;
  // The inverse of UesBitsOf; trailing bits that do not make a whole byte are dropped.
  for (std::size_t p = 0; p + 8 <= bits.size(); p += 8) {
    unsigned c = 0;
    for (int b = 0; b < 8; ++b) c = (c << 1) | (bits[p + b] == '1' ? 1u : 0u);
    text += static_cast<char>(c);
  }
  return text;
}

std::uint16_t Device::StoredLogicValue() const {
  std::string text = UesTextOf(m_ues);
  // The fixed seven-character prefix followed by three digits gives 8000 plus those digits, so the
  // prefix with "042" gives 8042. Any other text, a blank signature included, gives
  // m_fallbackLogic.
  if (text.compare(0, 7, "K4702D8") == 0 && text.size() >= 10) {
    bool digits = true;
    for (int i = 7; i < 10; ++i) digits = digits && text[i] >= '0' && text[i] <= '9';
    if (digits) return static_cast<std::uint16_t>(8000 + std::stoi(text.substr(7, 3)));
  }
  return m_fallbackLogic;
}

void Device::PrepareLogicValue(std::uint16_t value) {
  // A value from 8000 to 8999 is written into the UES as the prefix plus three zero-padded digits,
  // so 8005 becomes "005". Any other value only sets the fallback, which StoredLogicValue uses
  // only while the UES holds no such text.
  if (value >= 8000 && value <= 8999) {
    std::string digits = std::to_string(value - 8000);
    while (digits.size() < 3) digits.insert(digits.begin(), '0');
    m_ues = UesBitsOf("K4702D8" + digits);
  } else {
    m_fallbackLogic = value;
  }
}

Answer Device::Handle(const std::vector<std::uint8_t>& rq) {
  // An empty request, or a code listed in silentCommands, gets no answer before any handler runs;
  // unknown codes are silent as well.
  if (rq.empty() || m_faults.silentCommands.count(rq[0])) return Silence();
  switch (rq[0]) {
    case kIdentify: return Identify(rq);
    case kReadMemory: return ReadMemory(rq);
    case kEraseSector: return EraseSector(rq);
    case kProgramMemory: return ProgramMemory(rq);
    case kSetIsp: return SetIsp(rq);
    case kDeviceId: return ReadDeviceId(rq);
    case kReadRow: return ReadRow(rq);
    case kProgramRow: return ProgramRow(rq);
    case kReadSignature: return ReadSignature(rq);
    case kProgramSignature: return ProgramSignature(rq);
    case kEraseLogic: return EraseLogic(rq);
    case kStartFirmware: return StartFirmware(rq);
    case kStatus: return Status(rq);
    default: return Silence();
  }
}

// Requests of the wrong length are not understood and get no answer: the
// loader cannot know where such a command's arguments end.

Answer Device::Identify(const std::vector<std::uint8_t>& rq) {
  if (rq.size() != 1) return Silence();
  // When identifyCode is set it replaces the first byte. The body is the code, three 16-bit
  // values, then the serial characters.
  std::vector<std::uint8_t> a{m_faults.identifyCode.value_or(kIdentify)};
  Put16(a, m_loaderVersion);
  Put16(a, StoredFirmwareValue());
  Put16(a, StoredLogicValue());
  a.insert(a.end(), m_serial.begin(), m_serial.end());
  // Cuts the answer, or pads it with '0', to identifyLength bytes. With seven header bytes, 11
  // keeps four serial characters.
  if (m_faults.identifyLength > 0) a.resize(static_cast<std::size_t>(m_faults.identifyLength), '0');
  return Reply(std::move(a));
}

Answer Device::ReadMemory(const std::vector<std::uint8_t>& rq) {
  if (rq.size() != 7) return Silence();
  std::uint32_t address = Be32(rq, 1);
  std::uint16_t length = Be16(rq, 5);
  // Seven header bytes plus the data must fit in 0x7FF, so at most 2040 bytes can be read at once;
  // a larger request gets silence.
  if (std::size_t(length) + 7 > kMaxAnswerBody) return Silence();
  std::vector<std::uint8_t> a{kReadMemory};
  Put32(a, address);
  Put16(a, length);
  // Nothing is mapped outside the sectors: such addresses read as erased.
  for (std::uint32_t i = 0; i < length; ++i) a.push_back(FlashByte(address + i));
  // Flips the low bit of the middle data byte: for 104 bytes that is data byte 52, at index 59 of
  // the answer.
  if (m_faults.readbackDiffers && length > 0) a[7 + length / 2] ^= 0x01;
  return Reply(std::move(a));
}

Answer Device::EraseSector(const std::vector<std::uint8_t>& rq) {
  if (rq.size() != 5) return Silence();
  std::uint32_t address = Be32(rq, 1);
  auto index = SectorIndexAt(address);
  std::uint8_t status = 0;
  // Status 1 covers both an address that is no sector start and a switched-on erase fault; nothing
  // is erased in either case.
  if (!index || m_faults.failErase.count(address)) {
    status = 1;
  } else {
    auto begin = m_flash.begin() + (address - kFlashStart);
    auto end = begin + kSectors[*index].size;
    // m_changed is set only when some byte was not already 0xFF, so erasing an erased sector
    // reports no change.
    for (auto it = begin; it != end; ++it) {
      if (*it != 0xFF) {
        *it = 0xFF;
        m_changed = true;
      }
    }
  }
  return Reply({kEraseSector, status});
}

Answer Device::ProgramMemory(const std::vector<std::uint8_t>& rq) {
  if (rq.size() < 7) return Silence();
  std::uint32_t address = Be32(rq, 1);
  std::uint16_t length = Be16(rq, 5);
  // The data must be exactly as long as the length field says; a mismatch gets silence.
  if (rq.size() != std::size_t(7) + length) return Silence();
  std::uint8_t status = 0;
  // Status 2 means the range is not mapped. Status 1 means a failProgram address lies inside the
  // range; f - address < length tests this without adding the length to the address.
  if (!Mapped(address, length)) {
    status = 2;
  } else {
    for (std::uint32_t f : m_faults.failProgram)
      if (f >= address && f - address < length) status = 1;
  }
  if (status == 0) {
    for (std::uint32_t i = 0; i < length; ++i) {
      std::uint8_t& cell = m_flash[address - kFlashStart + i];
      std::uint8_t now = cell & rq[7 + i];
      if (now != cell) {
        cell = now;
        m_changed = true;
      }
    }
  }
  std::vector<std::uint8_t> a{kProgramMemory, status};
  // On success the answer carries the address after the last byte written, so 0x1008000 with 104
  // bytes answers 0x1008068; otherwise it carries the start address.
  Put32(a, address + (status == 0 ? length : 0u));
  return Reply(std::move(a));
}

Answer Device::SetIsp(const std::vector<std::uint8_t>& rq) {
  // Only 0 and 1 are understood; any other value gets silence.
  if (rq.size() != 2 || rq[1] > 1) return Silence();
  m_isp = rq[1] == 1;
  return Reply({kSetIsp, 0});
}

Answer Device::ReadDeviceId(const std::vector<std::uint8_t>& rq) {
  if (rq.size() != 1) return Silence();
  return Reply({kDeviceId, m_deviceId});
}

// Outside ISP mode a read gets a two-byte refusal (code, status 1), which the
// tool sees as a wrong answer length; a write is not carried out and gets no
// answer at all, so a tool that forgot ISP mode cannot mistake it for success.

Answer Device::ReadRow(const std::vector<std::uint8_t>& rq) {
  if (rq.size() != 2) return Silence();
  if (!m_isp || rq[1] >= kLogicRows) return Reply({kReadRow, 1});
  const std::string& row = m_rows[rq[1]];
  std::vector<std::uint8_t> a{kReadRow};
  a.insert(a.end(), row.begin(), row.end());
  // The fuses are sent twice. badRows spoils the middle character of the first copy and
  // badErasedRows that of the second, while nulRows puts 0x00 at the first fuse of both.
  a.insert(a.end(), row.begin(), row.end());
  auto spoil = [&a](std::size_t at) { a[at] = static_cast<std::uint8_t>(Flip(static_cast<char>(a[at]))); };
  if (m_faults.badRows.count(rq[1])) spoil(1 + kRowFuses / 2);
  if (m_faults.badErasedRows.count(rq[1])) spoil(1 + kRowFuses + kRowFuses / 2);
  if (m_faults.nulRows.count(rq[1])) a[1] = a[1 + kRowFuses] = 0x00;
  return Reply(std::move(a));
}

Answer Device::ProgramRow(const std::vector<std::uint8_t>& rq) {
  if (rq.size() != 2 + kRowFuses || !m_isp) return Silence();
  int row = rq[1];
  std::string fuses(rq.begin() + 2, rq.end());
  // A row out of range or a character other than '0' and '1' gets status 1, and nothing is stored.
  if (row >= kLogicRows || !AllFuseChars(fuses)) return Reply({kProgramRow, 1});
  // silentRows drops the answer without programming. failLogicRows answers success but leaves the
  // row as it was.
  if (m_faults.silentRows.count(row)) return Silence();
  if (!m_faults.failLogicRows.count(row)) {
    std::string now = ProgramOver(m_rows[row], fuses);
    if (now != m_rows[row]) {
      m_rows[row] = now;
      m_changed = true;
    }
  }
  return Reply({kProgramRow, 0});
}

Answer Device::ReadSignature(const std::vector<std::uint8_t>& rq) {
  if (rq.size() != 1) return Silence();
  if (!m_isp) return Reply({kReadSignature, 1});
  std::vector<std::uint8_t> a{kReadSignature};
  a.insert(a.end(), m_ues.begin(), m_ues.end());
  // Only the sent copy's last bit is flipped; the stored bits stay as they are.
  if (m_faults.badUes) a.back() = static_cast<std::uint8_t>(Flip(static_cast<char>(a.back())));
  return Reply(std::move(a));
}

Answer Device::ProgramSignature(const std::vector<std::uint8_t>& rq) {
  if (rq.size() != 1 + kUesBits || !m_isp) return Silence();
  std::string bits(rq.begin() + 1, rq.end());
  if (!AllFuseChars(bits)) return Reply({kProgramSignature, 1});
  std::string now = ProgramOver(m_ues, bits);
  if (now != m_ues) {
    m_ues = now;
    m_changed = true;
  }
  return Reply({kProgramSignature, 0});
}

Answer Device::EraseLogic(const std::vector<std::uint8_t>& rq) {
  if (rq.size() != 1 || !m_isp) return Silence();
  // Every fuse goes back to '1'; m_changed is set only when some fuse was '0'.
  for (auto& row : m_rows) {
    if (row.find('0') != std::string::npos) m_changed = true;
    row.assign(kRowFuses, '1');
  }
  if (m_ues.find('0') != std::string::npos) m_changed = true;
  m_ues.assign(kUesBits, '1');
  return Reply({kEraseLogic, 0});
}

Answer Device::Status(const std::vector<std::uint8_t>& rq) {
  if (rq.size() != 1) return Silence();
  // While m_busyLeft is above zero, each Status answers its own code and counts down once; after
  // that the answer is 0x00. With m_busyLeft at 2 the replies are 'r', 'r', then 0x00.
  if (m_busyLeft > 0) {
    --m_busyLeft;
    return Reply({kStatus});
  }
  return Reply({0x00});
}

Answer Device::StartFirmware(const std::vector<std::uint8_t>& rq) {
  if (rq.size() != 1) return Silence();
  m_isp = false;
  Answer a = Reply({kStartFirmware, 0});
  // endSession marks this answer as the session's last, and ISP mode is already off for whatever
  // follows.
  a.endSession = true;
  return a;
}

}  // namespace zev5sim
