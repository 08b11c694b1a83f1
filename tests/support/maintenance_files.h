#pragma once
// Maintenance files for tests against the simulated box.

#include <string>

namespace zev::testing {

// Firmware 1.02 as "ZVFWIMG5.102" carries it: its version word 0x2966
// right behind the valid marker, then `extraRecords` records of 64 bytes
// from 0x1080000 on.
std::string FirmwareImage102(int extraRecords = 8);

// A JEDEC fuse file of 134 rows whose rows all differ from their
// neighbours, 60 fuses to a line.
std::string JedecFile();

}  // namespace zev::testing
