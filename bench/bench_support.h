#pragma once
// What the benchmarks that run zevlink-cli as a child share: the CPU its
// runs cost, and the firmware image they update a box with.

#include <sys/resource.h>
#include <sys/time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/scripted_channel.h"

namespace zev::bench {

// CPU time (user + system) of every child this process has waited for.
inline double ChildCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A firmware image of `records` 32-byte S3 records from 0x1080000, each with
// bytes of its own, and the valid marker's line: what an update programs,
// record by record or merged.
inline std::string UpdateImage(int records) {
  std::string text = "S00600004844521B\r\n" + zev::testing::S3Line(0x1040004, {0x29, 0x66, 0x00, 0x00});
  std::vector<uint8_t> data(32);
  for (int i = 0; i < records; ++i) {
    for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<uint8_t>(i * 31 + k);
    text += zev::testing::S3Line(0x1080000 + 32 * static_cast<uint32_t>(i), data);
  }
  return text + "S70500000000FA\r\n";
}

}  // namespace zev::bench
