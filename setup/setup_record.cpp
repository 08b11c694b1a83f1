#include "setup/setup_record.h"

#include <algorithm>

#include "files/sha256.h"
#include "loader/mac_address.h"
#include "loader/target_identity.h"
#include "setup/config_files.h"
#include "setup/ip_address.h"
#include "setup/setup_addresses.h"

namespace zev {

namespace {

void PutBigEndian32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

// Two serial characters in one byte: packed BCD for decimal digits, and the
// same arithmetic, modulo 256, for anything else.
uint8_t PackSerialPair(char first, char second) {
  unsigned high = static_cast<uint8_t>(first) - 0x30u;
  unsigned low = static_cast<uint8_t>(second) - 0x30u;
  return static_cast<uint8_t>(high * 16u + low);
}

}  // namespace

ResultCode PutSetupRecordMac(const std::string& serialNumber, SetupRecord& record) {
  if (serialNumber.size() < kMacSerialCharacters) return kSerialTooShort;
  static_assert(sizeof kMacPrefix + kMacSerialCharacters / 2 + 2 == kSetupMacFieldSize);
  std::copy(std::begin(kMacPrefix), std::end(kMacPrefix), record.begin());
  for (size_t i = 0; i < 3; ++i) record[3 + i] = PackSerialPair(serialNumber[2 * i], serialNumber[2 * i + 1]);
  record[6] = 0xFF;
  record[7] = 0xFF;
  return kOk;
}

std::string SetupRecordIpText(const SetupRecord& record) {
  const uint8_t* ip = &record[kSetupIpOffset];
  return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
         std::to_string(ip[3]);
}

ResultCode BuildSetupRecord(const std::string& serialNumber, const std::string& ipText, const std::string& maskText,
                            const std::string& gatewayText, const std::string& hostText, const std::string& fileName,
                            SetupRecord& record) {
  if (serialNumber.size() < kMacSerialCharacters) return kSerialTooShort;
  record.fill(0x00);
  PutSetupRecordMac(serialNumber, record);
  PutBigEndian32(&record[kSetupIpOffset], ParseIpAddress(ipText));
  PutBigEndian32(&record[12], ParseIpAddress(maskText));
  PutBigEndian32(&record[16], ParseIpAddress(gatewayText));
  PutBigEndian32(&record[20], ParseIpAddress(hostText));
  size_t nameLength = std::min(fileName.size(), kMaxSetupNameLength);
  std::copy_n(fileName.begin(), nameLength, record.begin() + kSetupNameOffset);
  record[kSetupNameOffset + nameLength] = 0x00;
  return kOk;
}

ResultCode WriteSetup(LoaderCommands& commands, const std::string& ipText, const std::string& maskText,
                      const std::string& gatewayText, const std::string& hostText, const std::string& fileName,
                      std::string* fileProblem, std::optional<StoredConfiguration>* stored) {
  TargetIdentity identity;
  ResultCode r = ReadTargetIdentity(commands, identity);
  if (r != kOk) return r;

  SetupRecord record;
  r = BuildSetupRecord(identity.serialNumber, ipText, maskText, gatewayText, hostText, fileName, record);
  if (r != kOk) return r;

  // Without a configuration host the box boots from the images stored here.
  // Read and check those files now: once the sectors are erased, a missing
  // file would leave the box with no configuration at all.
  bool storeConfiguration = ParseIpAddress(hostText) == kInvalidIpAddress;
  ConfigurationImages images;
  if (storeConfiguration) {
    r = PrepareConfigurationImages(fileName, images);
    if (r != kOk) {
      if (fileProblem != nullptr) *fileProblem = images.problem;
      return r;
    }
    // Of the bytes that go into flash, from the copies just read: the files
    // may change on disk while the box is written.
    if (stored != nullptr) {
      StoredConfiguration s;
      s.configBytes = images.configLength;
      s.registerBytes = images.registerLength;
      s.configSha256 = Sha256Hex(std::string(images.config.begin(), images.config.begin() + static_cast<long>(images.configLength)));
      s.registerSha256 =
          Sha256Hex(std::string(images.registers.begin(), images.registers.begin() + static_cast<long>(images.registerLength)));
      *stored = s;
    }
  }

  r = commands.EraseSector(kSetupSector);
  if (r != kOk) return r;
  // Always erased, so an older stored configuration never outlives a new setup.
  r = commands.EraseSector(kConfigImageAddress);
  if (r != kOk) return r;
  r = commands.ProgramMemory(kSetupSector, kSetupRecordSize, record.data());
  if (r != kOk) return r;
  SetupRecord readBack;
  r = commands.ReadMemory(kSetupSector, kSetupRecordSize, readBack.data());
  if (r != kOk) return r;
  if (readBack != record) return kReadBackDiffers;

  if (!storeConfiguration) return kOk;
  return ProgramConfigurationImages(commands, images);
}

}  // namespace zev
