#pragma once
// The box behind the loader: flash with NOR rules, the ispLSI logic device
// with its rows and user signature, the identity, and the loader's command
// dispatch. No I/O here: a request body goes in, an answer body (or silence)
// comes out, so the whole box can be tested without a wire.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zev5sim {

struct FlashSector {
  std::uint32_t start;
  std::uint32_t size;
};

// The sectors the tool uses, with sizes chosen for this box (the tool never
// needs them). The last one holds the configuration image at 0x10C0000 and
// the register-file image at 0x10D0000 as well as firmware.
inline constexpr std::array<FlashSector, 6> kSectors{{
    {0x1008000, 0x4000},
    {0x100C000, 0x4000},
    {0x1010000, 0x30000},
    {0x1040000, 0x40000},
    {0x1080000, 0x40000},
    {0x10C0000, 0x40000},
}};
inline constexpr std::uint32_t kFlashStart = 0x1008000;
inline constexpr std::uint32_t kFlashEnd = 0x1100000;  // one past the last byte

// Firmware identity: while the valid marker AA 55 55 AA stands at 0x1040000,
// the stored firmware value is the 16-bit big-endian number right behind it,
// at 0x1040004; without the marker it is 0.
inline constexpr std::uint32_t kMarkerAddress = 0x1040000;
inline constexpr std::uint32_t kFirmwareValueAddress = 0x1040004;

inline constexpr int kLogicRows = 134;
inline constexpr int kRowFuses = 240;
inline constexpr int kUesBits = 120;
inline constexpr std::uint8_t kDefaultDeviceId = 19;

// Faults of the box itself; the wire's faults live in the front end.
struct DeviceFaults {
  std::set<std::uint32_t> failErase;    // EraseSector of these sectors fails, status 1
  std::set<std::uint32_t> failProgram;  // ProgramMemory covering one of these fails, status 1
  int identifyLength = 0;               // 0: the normal 15 or 17 bytes
  std::optional<std::uint8_t> identifyCode;
  std::set<int> badRows;        // ReadLogicRow of these rows: one fuse of the programmed reading wrong
  std::set<int> badErasedRows;  // ReadLogicRow of these rows: one fuse of the erased reading wrong
  std::set<int> nulRows;        // ReadLogicRow of these rows: a NUL for the first fuse of both readings
  bool badUes = false;        // the signature reads back wrong
  std::set<int> failLogicRows;  // ProgramLogicRow of these rows is not stored
  std::set<int> silentRows;     // ProgramLogicRow of these rows is neither stored nor answered
  bool readbackDiffers = false;  // ReadMemory returns one byte that differs
  // Commands with these codes are neither carried out nor answered: the
  // loader hangs on them (the wire's faults lose answers to commands that
  // were carried out).
  std::set<std::uint8_t> silentCommands;
};

struct Answer {
  bool present = false;  // false: the loader stays silent
  std::vector<std::uint8_t> body;
  bool endSession = false;  // StartFirmware: the loader hands over to the firmware
};

class Device {
 public:
  Device();

  // One loader command: the request body without its transaction header.
  Answer Handle(const std::vector<std::uint8_t>& request);

  // True when a command changed flash, logic or identity since the last
  // call of ClearChanged (the state file needs saving).
  bool Changed() const { return m_changed; }
  void ClearChanged() { m_changed = false; }

  // --- flash
  const std::vector<std::uint8_t>& Flash() const { return m_flash; }
  static bool Mapped(std::uint32_t address, std::uint32_t length);
  static std::optional<std::size_t> SectorIndexAt(std::uint32_t start);
  std::uint8_t FlashByte(std::uint32_t address) const;
  // Direct write, bypassing NOR rules: preparing a box, loading a state file.
  bool PutFlash(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
  // A box prepared with this firmware: marker plus stored value.
  void PrepareFirmwareValue(std::uint16_t value);
  std::uint16_t StoredFirmwareValue() const;

  // --- logic device
  // Erased fuses read '1'; programming can only turn '1' into '0'.
  const std::string& Row(int row) const { return m_rows.at(row); }
  bool SetRow(int row, const std::string& fuses);
  const std::string& Ues() const { return m_ues; }
  bool SetUes(const std::string& bits);
  bool IspMode() const { return m_isp; }
  // The stored logic value: 8000 + version when the UES spells "K4702D8nnn",
  // otherwise the configured fallback (0 unless set).
  std::uint16_t StoredLogicValue() const;
  // A box prepared with this logic value: a value from 8000 to 8999 is
  // written into the UES as "K4702D8nnn"; any other value becomes the fallback.
  void PrepareLogicValue(std::uint16_t value);
  std::uint16_t FallbackLogicValue() const { return m_fallbackLogic; }
  void SetFallbackLogicValue(std::uint16_t v) { m_fallbackLogic = v; }

  // --- identity
  std::uint16_t LoaderVersion() const { return m_loaderVersion; }
  void SetLoaderVersion(std::uint16_t v) { m_loaderVersion = v; }
  const std::string& Serial() const { return m_serial; }
  // 8 or 10 characters, else refused.
  bool SetSerial(const std::string& serial);
  void SetDeviceId(std::uint8_t id) { m_deviceId = id; }
  void SetBusyProbes(int k) { m_busyLeft = k; }

  DeviceFaults& Faults() { return m_faults; }

  // UES text of up to 15 characters, eight bits each, most significant first.
  static std::string UesBitsOf(const std::string& text);
  static std::string UesTextOf(const std::string& bits);

 private:
  Answer Identify(const std::vector<std::uint8_t>& rq);
  Answer ReadMemory(const std::vector<std::uint8_t>& rq);
  Answer EraseSector(const std::vector<std::uint8_t>& rq);
  Answer ProgramMemory(const std::vector<std::uint8_t>& rq);
  Answer SetIsp(const std::vector<std::uint8_t>& rq);
  Answer ReadDeviceId(const std::vector<std::uint8_t>& rq);
  Answer ReadRow(const std::vector<std::uint8_t>& rq);
  Answer ProgramRow(const std::vector<std::uint8_t>& rq);
  Answer ReadSignature(const std::vector<std::uint8_t>& rq);
  Answer ProgramSignature(const std::vector<std::uint8_t>& rq);
  Answer EraseLogic(const std::vector<std::uint8_t>& rq);
  Answer Status(const std::vector<std::uint8_t>& rq);
  Answer StartFirmware(const std::vector<std::uint8_t>& rq);

  std::vector<std::uint8_t> m_flash;  // kFlashStart .. kFlashEnd
  std::vector<std::string> m_rows;
  std::string m_ues;
  bool m_isp = false;
  std::uint16_t m_fallbackLogic = 0;
  std::uint16_t m_loaderVersion = 5;
  std::string m_serial = "12345678";
  std::uint8_t m_deviceId = kDefaultDeviceId;
  int m_busyLeft = 0;
  DeviceFaults m_faults;
  bool m_changed = false;
};

}  // namespace zev5sim
