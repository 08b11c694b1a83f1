// Merged records against the simulator's box, in-process: the
// flash an update leaves must not depend on whether the records went out one
// by one or in blocks, whatever the image looks like.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <utility>
#include <string>
#include <vector>

#include "firmware/firmware_update.h"
#include "firmware/flash_layout.h"
#include "sim/device.h"
#include "tests/support/scripted_channel.h"
#include "tests/support/recording_observer.h"
#include "tests/support/sim_box.h"
#include "tests/support/sim_process.h"

namespace zev {
namespace {

using testing::UpdateFirmwareShowing;
using testing::Bytes;
using testing::RequestAddress;
using testing::SimBox;
using testing::SRecordLine;
using testing::TempDir;

using testing::A32;

constexpr uint32_t kFlashEnd = zev5sim::kFlashEnd;

struct Request {
  uint32_t address;
  uint32_t length;
};

// The simulated box; every ProgramMemory request of the update is noted.
class ModelBox {
 public:
  ModelBox() { EXPECT_EQ(m_box.Open(), kOk); }

  // The image "ZVFWIMG5.012" in `dir`.
  ResultCode Update(bool merge, const std::string& dir) {
    m_box.ClearRequests();
    const ResultCode r = UpdateFirmwareShowing(m_box.commands, m_progress, MaintenanceFilePath(dir, kFirmwareBaseName, 12),
                                               [this](const std::string& t) { status.push_back(t); },
                                               FirmwareUpdateOptions{.mergeRecords = merge})
                             .code;
    for (const Bytes& body : m_box.Requests()) {
      if (body[0] == 'h' && body.size() >= 7) programs.push_back({RequestAddress(body), static_cast<uint32_t>(body.size() - 7)});
    }
    return r;
  }

  const std::vector<uint8_t>& Flash() { return m_box.Box().Flash(); }

  std::vector<std::string> ProgressTexts() const {
    std::vector<std::string> out;
    for (const auto& t : status)
      if (t.find("( ") != std::string::npos) out.push_back(t);
    return out;
  }

  // Which bytes of the firmware sectors some request wrote (fill included),
  // as the ranges [first, end) they make up together: two updates touched
  // the same bytes exactly when these are equal.
  std::vector<std::pair<uint32_t, uint32_t>> Touched() const {
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    for (const Request& r : programs) spans.emplace_back(r.address, r.address + r.length);
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<uint32_t, uint32_t>> joined;
    for (const auto& span : spans) {
      if (!joined.empty() && span.first <= joined.back().second) {
        joined.back().second = std::max(joined.back().second, span.second);
      } else {
        joined.push_back(span);
      }
    }
    return joined;
  }

  std::vector<Request> programs;
  std::vector<std::string> status;

 private:
  SimBox m_box;
  uint16_t m_progress = 0;
};

// A random image that the update accepts: runs of contiguous records with
// lengths of every kind (an S3 record holds at most 250 data bytes), near the sector starts and elsewhere, with gaps,
// overlaps, records that go back to earlier addresses, and lines that carry
// nothing to program.
std::string RandomImage(std::mt19937& rng) {
  auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  const uint32_t anchors[] = {kFirmwareSector0 + 4, kFirmwareSector1 - 0x100, kFirmwareSector2 - 0x100,
                              kRegisterImageAddress - 0x100, kFlashEnd - 0x800};
  auto anchor = [&]() -> uint32_t {
    if (below(3) == 0) return kFirmwareSector0 + 4 + below(kFlashEnd - kFirmwareSector0 - 0x1000);
    return anchors[below(static_cast<uint32_t>(std::size(anchors)))] + below(64);
  };
  std::string image = below(2) ? SRecordLine('0', {0, 0}, {'Z', 'V'}, 0, "\r\n") : std::string();
  std::vector<uint32_t> earlier;
  uint32_t cursor = anchor();
  const int records = 20 + static_cast<int>(below(120));
  for (int i = 0; i < records; ++i) {
    const uint32_t kind = below(100);
    if (kind < 5) {
      image += below(2) ? SRecordLine('5', {0, static_cast<uint8_t>(i)}, {}, 0, "\r\n")
                        : SRecordLine('3', A32(cursor), {}, 0, "\r\n");  // a data record without data
      continue;
    }
    const uint32_t shape = below(100);
    const uint32_t n = shape < 50   ? 4 * (1 + below(30))
                       : shape < 70 ? 1 + below(120)
                       : shape < 80 ? 121 + below(130)  // up to the longest record a count byte allows
                                    : (below(2) ? 16 : 32);
    uint32_t address = cursor;
    if (kind < 13) {
      address = cursor + 1 + below(40);  // a gap
    } else if (kind < 20) {
      address = cursor - std::min(cursor - kFirmwareSector0 - 4, 1 + below(n + 8));  // overlaps the last
    } else if (kind < 25 && !earlier.empty()) {
      address = earlier[below(static_cast<uint32_t>(earlier.size()))];  // back to an earlier record
    } else if (kind < 30) {
      address = anchor();
    }
    const uint32_t padded = (n + 3) & ~3u;
    if (!RecordFitsFirmwareSectors(address, padded) || uint64_t{address} + padded > kFlashEnd) {
      address = anchor();
    }
    Bytes data(n);
    const bool mostlyErased = below(10) == 0;
    for (auto& b : data) b = mostlyErased && below(4) != 0 ? 0xFF : static_cast<uint8_t>(rng());
    image += SRecordLine('3', A32(address), data, 0, below(8) == 0 ? "\n" : "\r\n");
    earlier.push_back(address);
    cursor = address + n;
  }
  if (below(2)) image += SRecordLine('7', {0, 0, 0, 0}, {}, 0, "\r\n");
  return image;
}

bool CrossesABoundary(const Request& r) {
  for (const uint32_t boundary : kProgramBlockBoundaries) {
    if (r.address < boundary && uint64_t{r.address} + r.length > boundary) return true;
  }
  return false;
}

class MergedRecords : public ::testing::Test {
 protected:
  void WriteImage(const std::string& image) { std::ofstream(dir.File("ZVFWIMG5.012"), std::ios::binary) << image; }

  TempDir dir;
};

TEST_F(MergedRecords, LeaveTheSameFlashAsRecordByRecordOnRandomImages) {
  std::mt19937 rng(20240611);
  int merges = 0;
  for (int image = 0; image < 200; ++image) {
    WriteImage(RandomImage(rng));
    ModelBox single, merged;
    ASSERT_EQ(single.Update(false, dir.Path()), kOk) << "image " << image;
    ASSERT_EQ(merged.Update(true, dir.Path()), kOk) << "image " << image;

    ASSERT_TRUE(single.Flash() == merged.Flash()) << "image " << image;
    // Not even fill bytes land where no record would have put them.
    EXPECT_TRUE(single.Touched() == merged.Touched()) << "image " << image;

    ASSERT_LE(merged.programs.size(), single.programs.size()) << "image " << image;
    merges += static_cast<int>(single.programs.size() - merged.programs.size());
    for (size_t i = 0; i < merged.programs.size(); ++i) {
      const Request& r = merged.programs[i];
      EXPECT_LE(r.length, kProgramBlockLimit) << "image " << image;
      EXPECT_EQ(r.length % 4, 0u) << "image " << image;
      const bool last = i + 1 == merged.programs.size();
      EXPECT_EQ(r.address == kValidMarkerAddress, last) << "image " << image << ": the marker only, and last";
      // A block of several records never runs across a boundary; a single
      // record that does so itself goes out as it did before.
      const bool alone = std::any_of(single.programs.begin(), single.programs.end(), [&](const Request& s) {
        return s.address == r.address && s.length == r.length;
      });
      if (!alone) {
        EXPECT_FALSE(CrossesABoundary(r)) << "image " << image << std::hex << " at 0x" << r.address;
      }
    }

    // Fewer percentages, but each is one the record-by-record update shows
    // too, in the same order, and both end at 100 %.
    const std::vector<std::string> all = single.ProgressTexts(), some = merged.ProgressTexts();
    ASSERT_FALSE(some.empty());
    EXPECT_EQ(some.back(), all.back());
    EXPECT_EQ(some.back(), "Firmware: Programming Flash ... ( 100% )");
    EXPECT_TRUE(std::includes(all.begin(), all.end(), some.begin(), some.end(),
                              [](const std::string& a, const std::string& b) {
                                return std::stoi(a.substr(a.find("( ") + 2)) < std::stoi(b.substr(b.find("( ") + 2));
                              }))
        << "image " << image;
  }
  EXPECT_GT(merges, 1000) << "the images hardly ever gave anything to merge";
}

TEST_F(MergedRecords, AQuarterMebibyteOf32ByteRecordsTakes256BlocksInsteadOf8192Requests) {
  std::string image;
  Bytes data(32);
  for (uint32_t i = 0; i < 8192; ++i) {
    for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<uint8_t>(i * 3 + k);
    image += SRecordLine('3', A32(kFirmwareSector1 + 32 * i), data, 0, "\r\n");
  }
  WriteImage(image);
  ModelBox single, merged;
  ASSERT_EQ(single.Update(false, dir.Path()), kOk);
  ASSERT_EQ(merged.Update(true, dir.Path()), kOk);
  EXPECT_EQ(single.programs.size(), 8192u + 1);  // and the marker
  EXPECT_EQ(merged.programs.size(), 256u + 1);
  EXPECT_TRUE(single.Flash() == merged.Flash());
}

}  // namespace
}  // namespace zev
