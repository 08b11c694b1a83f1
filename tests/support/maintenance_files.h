#pragma once
// Maintenance files for tests against the simulated box.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zev::testing {

// Firmware 1.02 as "ZVFWIMG5.102" carries it: its version word 0x2966
// right behind the valid marker, then `extraRecords` records of 64 bytes
// from 0x1080000 on.
std::string FirmwareImage102(int extraRecords = 8);

// A JEDEC fuse file of 134 rows whose rows all differ from their
// neighbours, 60 fuses to a line.
std::string JedecFile();

// ---- images and fuse maps to compare with what a box holds afterwards

struct ImageRecord {
  uint32_t address;
  std::vector<uint8_t> data;
};

// `n` bytes that differ from one seed to the next.
std::vector<uint8_t> PatternBytes(uint32_t seed, size_t n);

// An image the simulated box then reports as firmware 1.`version`: the
// loader reads the firmware value right behind the valid marker, 0x29 and
// the version. The records reach all three firmware sectors, and some need
// padding to whole words.
std::vector<ImageRecord> ImageRecords(uint8_t version);
// The records as an image file: a header record, S3 records, an end record.
std::string ImageText(const std::vector<ImageRecord>& records);

// 134 rows of 240 fuses ('0' or '1'); another seed gives other rows.
using FuseRows = std::vector<std::string>;
FuseRows LogicRows(int seed);
// The rows as a JEDEC file: four lines of 60 fuses each, as the fitter
// writes them, between STX and ETX, with their fuse checksum and no
// transmission checksum ("0000").
std::string JedecText(const FuseRows& rows);

// Checksums as a JEDEC writer computes them, in four upper-case hexadecimal
// digits. The fuse checksum: `rows` in order, fuse n of the whole map at bit
// n mod 8 of byte n / 8, then `extraFuses` fuses of `extraValue`, summed as
// bytes into 16 bits.
std::string JedecFuseChecksum(const FuseRows& rows, uint64_t extraFuses = 0, bool extraValue = false);
// The transmission checksum: the bytes of `text` from its first STX to the
// first ETX after it, parity bits cleared, summed into 16 bits.
std::string JedecTransmissionChecksum(const std::string& text);

}  // namespace zev::testing
