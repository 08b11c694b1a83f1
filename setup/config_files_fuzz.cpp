// libFuzzer target: a configuration file's text through the line and token
// scan, GatherRegisterFiles and PrepareConfigurationImages.
//
// Input: one byte choosing the size of the register image buffer, then the
// configuration text. The register files it may name live in a scratch
// directory that is also the working directory, with contents known here;
// inputs holding a '/' are passed over, so that no name can reach a file
// elsewhere on the machine (some, like /proc/kmsg, would wait for ever).
//
// Checked beyond "no crash": lines and tokens keep their limits and never
// carry a line break or a high byte; the gathered image is exactly a run of
// marker bytes each followed by the whole contents of a register file (only
// the last one may be cut off, by a full buffer) and nothing behind it is
// touched; a prepared image is what a gather over the text gives.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "setup/config_files.h"

namespace {

struct RegisterFile {
  const char* name;
  std::string contents;
};

const std::vector<RegisterFile>& RegisterFiles() {
  // Distinct first bytes below 0x80, so that the image can be read back.
  static const std::vector<RegisterFile> files = {
      {"a.def", "AAAA"}, {"b.def", "bb\r\n"}, {"empty.def", ""}, {"long.def", std::string(3000, 'L')}};
  return files;
}

constexpr uint8_t kUntouched = 0x5A;

// marker, contents, marker, contents ...; the last contents may be cut off
// only where the buffer ends.
void CheckImage(const std::vector<uint8_t>& out, size_t placed) {
  size_t pos = 0;
  while (pos < placed) {
    ZEV_FUZZ_CHECK(out[pos] >= 0x80 && out[pos] <= 0xBF);
    ++pos;
    if (pos == placed || out[pos] >= 0x80) continue;  // an empty file, or its contents cut off
    const RegisterFile* match = nullptr;
    for (const RegisterFile& f : RegisterFiles()) {
      if (!f.contents.empty() && static_cast<uint8_t>(f.contents[0]) == out[pos]) match = &f;
    }
    ZEV_FUZZ_CHECK(match != nullptr);
    const size_t n = std::min(match->contents.size(), placed - pos);
    ZEV_FUZZ_CHECK(std::memcmp(out.data() + pos, match->contents.data(), n) == 0);
    if (n < match->contents.size()) ZEV_FUZZ_CHECK(placed == out.size());
    pos += n;
  }
  for (size_t i = placed; i < out.size(); ++i) ZEV_FUZZ_CHECK(out[i] == kUntouched);
}

void CheckLineScan(std::span<const uint8_t> text) {
  std::string line, token;
  size_t position = 0;
  for (size_t guard = 0; guard <= text.size(); ++guard) {
    const size_t end = zev::ReadConfigLine(text, position, line);
    ZEV_FUZZ_CHECK(end >= position && end <= text.size());
    ZEV_FUZZ_CHECK(line.size() <= zev::kMaxConfigLine);
    for (const char c : line) {
      ZEV_FUZZ_CHECK(c != '\r' && c != '\n' && c != '\t' && static_cast<uint8_t>(c) < 0x80);
    }
    for (size_t p = 0; p < line.size();) {
      const size_t q = zev::ReadConfigToken(line, p, token);
      ZEV_FUZZ_CHECK(q <= line.size() && token.size() <= zev::kMaxConfigToken);
      if (q == p) break;
      p = q;
    }
    if (end >= text.size() || text[end] == 0xFF) return;
    position = end;
    if (text[position] >= 0x80) ++position;
  }
  ZEV_FUZZ_CHECK(false);  // the scan stopped making progress
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& dir = zev::fuzz::ScratchDir();
  for (const RegisterFile& f : RegisterFiles()) {
    zev::fuzz::WriteWholeFile(dir + "/" + f.name, reinterpret_cast<const uint8_t*>(f.contents.data()),
                              f.contents.size());
  }
  // Plain names are opened relative to the working directory.
  if (chdir(dir.c_str()) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || std::memchr(data, '/', size) != nullptr) return 0;
  static constexpr std::array<size_t, 8> kSizes = {0, 1, 2, 3, 5, 64, 3001, zev::kImageBufferSize};
  const size_t outSize = kSizes[data[0] % kSizes.size()];
  const std::span<const uint8_t> text(data + 1, size - 1);
  const std::string& dir = zev::fuzz::ScratchDir();
  const std::string configPath = dir + "/board.cfg";

  CheckLineScan(text);

  std::vector<uint8_t> out(outSize, kUntouched);
  const int placed = zev::GatherRegisterFiles(text, configPath, out);
  // Every name that does not lead to one of the files above is one that cannot be read.
  ZEV_FUZZ_CHECK(placed == zev::kBadRegisterFile || (placed >= 0 && static_cast<size_t>(placed) <= out.size()));
  if (placed >= 0) CheckImage(out, static_cast<size_t>(placed));

  // The same text as the configuration file itself, which a FILE line may
  // now name as well.
  zev::fuzz::WriteWholeFile(configPath, text.data(), text.size());
  zev::ConfigurationImages images;
  const zev::ResultCode r = zev::PrepareConfigurationImages(configPath, images);
  std::vector<uint8_t> gathered(zev::kImageBufferSize, kUntouched);
  const int expected = zev::GatherRegisterFiles(text, configPath, gathered);
  std::remove(configPath.c_str());
  ZEV_FUZZ_CHECK(images.config.size() == zev::kImageBufferSize && images.registers.size() == zev::kImageBufferSize);
  if (r == zev::kOk) {
    ZEV_FUZZ_CHECK(images.configLength == text.size() && images.configLength < zev::kImageBufferSize);
    ZEV_FUZZ_CHECK(std::memcmp(images.config.data(), text.data(), text.size()) == 0);
    ZEV_FUZZ_CHECK(expected >= 0 && static_cast<size_t>(expected) == images.registerLength);
    ZEV_FUZZ_CHECK(images.registerLength < zev::kImageBufferSize);
    ZEV_FUZZ_CHECK(std::memcmp(images.registers.data(), gathered.data(), images.registerLength) == 0);
  } else {
    ZEV_FUZZ_CHECK(r == zev::kBadRegisterFile || (r == zev::kBadConfigFile && text.size() >= zev::kImageBufferSize));
    ZEV_FUZZ_CHECK(images.configLength == 0 && images.registerLength == 0);
    if (text.size() < zev::kImageBufferSize) {
      ZEV_FUZZ_CHECK(expected == zev::kBadRegisterFile || static_cast<size_t>(expected) == zev::kImageBufferSize);
    }
  }
  return 0;
}
