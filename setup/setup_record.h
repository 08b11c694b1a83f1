#pragma once
// The box's network setup: one 104-byte record at the start of the setup
// sector, with the MAC address made from the serial number, four addresses
// and the configuration file name.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "link/result_codes.h"
#include "loader/box_events.h"
#include "loader/loader_commands.h"

namespace zev {

constexpr size_t kSetupRecordSize = 104;
constexpr size_t kSetupNameOffset = 24;
constexpr size_t kMaxSetupNameLength = 79;

using SetupRecord = std::array<uint8_t, kSetupRecordSize>;

// The record's leading bytes that belong to the box and not to its network
// setup: the MAC address and the two 0xFF bytes behind it.
constexpr size_t kSetupMacFieldSize = 8;
constexpr size_t kSetupIpOffset = 8;

// The record for a box with this serial number; every byte behind the name's
// terminator is 0x00. kSerialTooShort when the serial number has fewer than
// six characters, since the MAC address cannot be formed then.
ResultCode BuildSetupRecord(const std::string& serialNumber, const std::string& ipText, const std::string& maskText,
                            const std::string& gatewayText, const std::string& hostText, const std::string& fileName,
                            SetupRecord& record);

// Writes the MAC field for a box with this serial number into `record`, as
// BuildSetupRecord does, and nothing else. kSerialTooShort (record as it
// was) when the serial number has fewer than six characters.
ResultCode PutSetupRecordMac(const std::string& serialNumber, SetupRecord& record);

// The record's IP address as dotted text ("192.168.1.10").
std::string SetupRecordIpText(const SetupRecord& record);

// Writes the setup record into the connected box and reads it back; without
// a configuration host (its text empty, invalid or 255.255.255.255) the
// configuration file and its register files are stored in flash as well.
// Everything that can be found wrong on this side (serial number, files) is
// found before the first sector is erased. 0 or the first failure's code;
// for a file that cannot be used `fileProblem`, when given, names the file
// and the cause. `stored`, when given, is set once the configuration images
// were read and accepted, to what they hold.
ResultCode WriteSetup(LoaderCommands& commands, const std::string& ipText, const std::string& maskText,
                      const std::string& gatewayText, const std::string& hostText, const std::string& fileName,
                      std::string* fileProblem = nullptr, std::optional<StoredConfiguration>* stored = nullptr);
}  // namespace zev
