// libFuzzer target: a backup file through ReadBackupFile, the reading
// restore does before it erases anything. The reader only takes a path, so
// every input is written to a scratch file first.
//
// Checked beyond "no crash": a refusal says why and names the file; a file
// that is taken fills both spans whole and is not the valid marker alone;
// and a header that was taken, written again by BackupHeaderText, reads
// back as the same header, so no serial number or time is changed on its
// way through a backup file.

#include <algorithm>
#include <string>

#include "firmware/backup_file.h"
#include "fuzz/fuzz_support.h"

namespace {

// `text` as the S0 records BackupFlash writes, and an end record.
std::string HeaderFile(const std::string& text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t at = 0; at < text.size(); at += zev::kBackupHeaderRecordBytes) {
    const size_t n = std::min<size_t>(zev::kBackupHeaderRecordBytes, text.size() - at);
    unsigned sum = static_cast<unsigned>(n + 3);
    out += "S0";
    out += kDigits[(n + 3) >> 4];
    out += kDigits[(n + 3) & 0xF];
    out += "0000";
    for (size_t i = 0; i < n; ++i) {
      const unsigned char c = static_cast<unsigned char>(text[at + i]);
      out += kDigits[c >> 4];
      out += kDigits[c & 0xF];
      sum += c;
    }
    out += kDigits[(~sum >> 4) & 0xF];
    out += kDigits[~sum & 0xF];
    out += '\n';
  }
  return out + "S70500000000FA\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = zev::fuzz::ScratchDir() + "/box.s19";
  zev::fuzz::WriteWholeFile(path, data, size);

  zev::BackupImage image;
  std::string problem;
  if (!zev::ReadBackupFile(path, image, problem)) {
    ZEV_FUZZ_CHECK(problem.rfind(path, 0) == 0);
    ZEV_FUZZ_CHECK(problem.size() > path.size());
    return 0;
  }
  ZEV_FUZZ_CHECK(problem.empty());
  for (size_t i = 0; i < std::size(zev::kBackupSpans); ++i) {
    ZEV_FUZZ_CHECK(image.bytes[i].size() == zev::kBackupSpans[i].length);
  }
  const std::vector<uint8_t>& firmware = image.bytes[1];
  const auto erased = [](uint8_t b) { return b == 0xFF; };
  ZEV_FUZZ_CHECK(std::all_of(firmware.begin(), firmware.begin() + 4, erased) ||
                 !std::all_of(firmware.begin() + 4, firmware.end(), erased));

  if (image.header) {
    static const std::string again = zev::fuzz::ScratchDir() + "/again.s19";
    // The data below the header is another file's: its digest would not match.
    zev::BackupHeader header = *image.header;
    header.dataSha256.clear();
    const std::string text = HeaderFile(zev::BackupHeaderText(header));
    zev::fuzz::WriteWholeFile(again, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    zev::BackupImage reread;
    ZEV_FUZZ_CHECK(zev::ReadBackupFile(again, reread, problem));
    ZEV_FUZZ_CHECK(reread.header.has_value());
    ZEV_FUZZ_CHECK(reread.header->program == image.header->program);
    ZEV_FUZZ_CHECK(reread.header->version == image.header->version);
    ZEV_FUZZ_CHECK(reread.header->serial == image.header->serial);
    ZEV_FUZZ_CHECK(reread.header->time == image.header->time);
    ZEV_FUZZ_CHECK(zev::OriginOf(reread, image.header->serial) == zev::OriginOf(image, image.header->serial));
  }
  return 0;
}
