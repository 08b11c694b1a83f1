#include "tests/support/maintenance_files.h"

#include <cstdint>
#include <vector>

#include "tests/support/scripted_channel.h"

namespace zev::testing {

std::string FirmwareImage102(int extraRecords) {
  std::string image = "S00600004844521B\r\n" + S3Line(0x1040004, {0x29, 0x66, 0x00, 0x00});
  for (int i = 0; i < extraRecords; ++i) {
    std::vector<uint8_t> data(64);
    for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<uint8_t>(i * 7 + k);
    image += S3Line(0x1080000 + 64 * static_cast<uint32_t>(i), data);
  }
  return image + "S70500000000FA\r\n";
}

std::string JedecFile() {
  std::string text = "QF32160*\n*L00000\n";
  for (int row = 0; row < 134; ++row) {
    std::string fuses;
    for (int k = 0; k < 240; ++k) fuses += ((k * 5 + row) % 7 < 3) ? '1' : '0';
    for (int at = 0; at < 240; at += 60) text += fuses.substr(static_cast<size_t>(at), 60) + "\n";
  }
  return text + "*\n";
}

}  // namespace zev::testing
