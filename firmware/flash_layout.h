#pragma once
// Every flash address the tool erases, programs or reads, apart from the
// addresses a firmware image's own records give: the sectors, the firmware's
// valid marker and, from the setup, where the setup record and stored
// configuration lie. Nothing below kSetupSector is ever touched.

#include <cstdint>

#include "loader/loader_commands.h"
#include "setup/setup_addresses.h"

namespace zev {

constexpr uint32_t kSpareSector1 = 0x100C000;
constexpr uint32_t kSpareSector2 = 0x1010000;
constexpr uint32_t kFirmwareSector0 = 0x1040000;   // starts with the valid marker
constexpr uint32_t kFirmwareSector1 = 0x1080000;
constexpr uint32_t kFirmwareSector2 = 0x10C0000;   // also holds the stored configuration images
// Where the last firmware sector ends. The tool knows sectors only by where
// they start; the last one is taken to be as large as the two before it, and
// an image may write nothing at or above this address, since an update does
// not erase there.
constexpr uint32_t kFirmwareSectorsEnd = kFirmwareSector2 + (kFirmwareSector2 - kFirmwareSector1);
static_assert(kFirmwareSector2 - kFirmwareSector1 == kFirmwareSector1 - kFirmwareSector0);
static_assert(kFirmwareSectorsEnd == 0x1100000);

// Erased by a firmware update, in this order.
constexpr uint32_t kFirmwareSectors[3] = {kFirmwareSector0, kFirmwareSector1, kFirmwareSector2};
// Erased by the Erase command, in this order: setup record first, firmware last.
constexpr uint32_t kEraseSectors[6] = {kSetupSector,      kSpareSector1,    kSpareSector2,
                                       kFirmwareSector0, kFirmwareSector1, kFirmwareSector2};

// Programmed last, so it is only present over a completely programmed image.
constexpr uint32_t kValidMarkerAddress = kFirmwareSector0;
constexpr uint8_t kValidMarker[4] = {0xAA, 0x55, 0x55, 0xAA};

// A block of merged firmware records is one ProgramMemory request.
constexpr uint32_t kProgramBlockLimit = kProgramBlockBytes;

// Addresses a block of merged firmware records never runs across. The tool
// does not know how large the sectors are, so every sector start it erases
// counts, and so does the register-file image's address in case a sector of
// its own starts there (the configuration image's address is the start of
// the last firmware sector already).
static_assert(kConfigImageAddress == kFirmwareSector2);
constexpr uint32_t kProgramBlockBoundaries[7] = {kSetupSector,     kSpareSector1,    kSpareSector2,
                                                 kFirmwareSector0, kFirmwareSector1, kFirmwareSector2,
                                                 kRegisterImageAddress};

}  // namespace zev
