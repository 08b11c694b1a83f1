#include "logic/fuse_map.h"

#include "files/text_file.h"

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
  result.ok = true;
  result.sha256 = file.ContentSha256();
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
