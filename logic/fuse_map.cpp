#include "logic/fuse_map.h"

#include "files/text_file.h"
#include "logic/jedec_checksums.h"

namespace zev {

namespace {

bool IsMarker(const std::string& read) { return read == "*L00000\n"; }

void AppendFuseRun(const std::string& read, std::string& row) {
  for (const char c : read) {
    if (c != '0' && c != '1') break;
    row += c;
  }
}

}  // namespace

FuseMapReadResult ReadFuseMapFile(const std::string& path, FuseMap& map) {
  FuseMapReadResult result;
  map.Reset();
  TextFile file;
  if (!file.Open(path)) {
    result.notice = NoticeKind::kJedecCannotOpen;
    result.code = kLogicFileUnreadable;
    return result;
  }

  // Sees every byte the reads below take, and the rest of the file once the
  // rows are complete: the checksums lie after the rows.
  JedecChecksumScanner scanner;
  file.SetByteSink([&scanner](const unsigned char* data, size_t n) { scanner.Add(data, n); });

  std::string read;
  for (;;) {
    const TextFile::Read r = file.ReadLine(read, kJedecLineLimit);
    if (r == TextFile::Read::kLine && IsMarker(read)) break;
    if (r == TextFile::Read::kEnd) {
      result.notice = NoticeKind::kJedecNoMarker;
      result.code = kLogicFileMalformed;
      return result;
    }
    if (r == TextFile::Read::kError) {
      result.notice = NoticeKind::kJedecCannotOpen;
      result.code = kLogicFileUnreadable;
      return result;
    }
  }
  result.markerFound = true;

  for (std::string& row : map.rows) {
    row.clear();
    // Every read counts, whatever it holds: a row is exactly four reads, so
    // the file's line layout decides how many fuses each read can give.
    for (int k = 0; k < 4; ++k) {
      const TextFile::Read r = file.ReadLine(read, kJedecLineLimit);
      if (r == TextFile::Read::kError) {
        result.notice = NoticeKind::kJedecCannotOpen;
        result.code = kLogicFileUnreadable;
        return result;
      }
      if (r == TextFile::Read::kLine) AppendFuseRun(read, row);
    }
    if (row.size() != kFusesPerRow) {
      result.notice = NoticeKind::kJedecBadRow;
      result.code = kLogicFileMalformed;
      return result;
    }
  }
  const std::string sha256 = file.ContentSha256();
  // A file that gives a checksum the content does not have was damaged or
  // edited after its writer summed it: no part of it can be trusted.
  auto refuse = [&](const char* which, uint16_t expected, uint16_t found, const char* from) {
    result.notice = NoticeKind::kJedecChecksum;
    result.code = kLogicFileMalformed;
    result.detail = std::string(which) + ": expected " + ChecksumText(expected) + " " + from + ", found " +
                    ChecksumText(found);
    return result;
  };
  if (const std::optional<uint16_t> given = scanner.TransmissionChecksum();
      given && *given != scanner.TransmissionSum()) {
    return refuse("transmission checksum", *given, scanner.TransmissionSum(), "(after ETX)");
  }
  if (const std::optional<uint16_t> given = scanner.FuseChecksum()) {
    const uint16_t found = FuseMapChecksum(map, scanner.FuseCount().value_or(uint64_t{kFuseRows} * kFusesPerRow),
                                           scanner.DefaultFuse());
    if (*given != found) return refuse("fuse checksum", *given, found, "(the C field)");
  }
  result.ok = true;
  result.sha256 = sha256;
  return result;
}

std::string UesBits(const std::string& text) {
  std::string bits;
  bits.reserve(kLogicSignatureBits);
  for (size_t p = 0; p < kLogicSignatureBits / 8; ++p) {
    const unsigned c = p < text.size() ? static_cast<unsigned char>(text[p]) : 0u;
    for (int bit = 7; bit >= 0; --bit) bits += ((c >> bit) & 1u) ? '1' : '0';
  }
  return bits;
}

}  // namespace zev
