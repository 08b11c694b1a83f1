// Transmit's setup writing against zev5-sim on a pseudo-terminal, with the
// simulated flash read back from the simulator's state file afterwards.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "link/loader_link.h"
#include "loader/loader_commands.h"
#include "setup/setup_record.h"
#include "tests/support/scripted_channel.h"
#include "tests/support/sim_process.h"
#include "tests/support/files.h"

namespace zev {
namespace {

using testing::WriteFile;

using testing::Bytes;
using testing::SimProcess;
using testing::TempDir;

// Start() prepares 32 bytes at each of these three flash addresses, and ExpectOldContentsKept()
// checks that they were neither erased nor overwritten.
constexpr uint32_t kSetup = 0x1008000;
constexpr uint32_t kConfig = 0x10C0000;
constexpr uint32_t kRegisters = 0x10D0000;

// The [flash] section of the simulator's state file: "ADDRESS: XX XX ..."
// lines for everything that is not erased.
Bytes operator+(Bytes a, const Bytes& b) {
  // Takes `a` by value, so the result is a fresh vector and `b` is left unchanged.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Only non-0xFF bytes go into the map. Flash() reports every address missing from it as 0xFF, so
// an erased byte and a byte never listed read the same.
std::map<uint32_t, uint8_t> ReadStateFlash(const std::string& path) {
  std::map<uint32_t, uint8_t> flash;
  std::ifstream in(path);
  std::string line;
  bool inFlash = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') {
      // This is a prefix test, so a header such as "[flash] x" still opens the section. Any other
      // bracketed header ends it.
      inFlash = line.rfind("[flash]", 0) == 0;
      continue;
    }
    size_t colon = line.find(':');
    // The colon test comes before line[0], so an empty line is skipped without reading past its
    // end.
    if (!inFlash || colon == std::string::npos || line[0] == '#') continue;
    // The address before the colon is hex, for example "010D0000" gives 0x10D0000.
    uint32_t address = static_cast<uint32_t>(std::stoul(line.substr(0, colon), nullptr, 16));
    std::istringstream bytes(line.substr(colon + 1));
    std::string hex;
    while (bytes >> hex) {
      uint8_t value = static_cast<uint8_t>(std::stoul(hex, nullptr, 16));
      if (value != 0xFF) flash[address] = value;
      // Each further byte on the line belongs to the next address, so "01008000: 5A 5A" fills
      // 0x1008000 and 0x1008001.
      ++address;
    }
  }
  return flash;
}

std::string StateFlashLine(uint32_t address, uint8_t value, size_t n) {
  char head[16];
  // Eight hex digits and a colon, for example kSetup gives "01008000:".
  std::snprintf(head, sizeof head, "%08X:", address);
  std::string line = head;
  char byte[4];
  // The byte is formatted once and repeated n times, so StateFlashLine(kConfig, 0x3C, 2) gives
  // "010C0000: 3C 3C\n".
  std::snprintf(byte, sizeof byte, " %02X", value);
  for (size_t i = 0; i < n; ++i) line += byte;
  return line + "\n";
}

// One simulated box that already carries a setup and a stored configuration
// from an earlier Transmit, and a link to it.
class SetupEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    statePath = dir.File("box.state");
    cfg = dir.File("board.cfg");
  }

  void Start(std::vector<std::string> extra = {}) {
    // The state file is rewritten on every Start(), so each loop iteration in a test begins from
    // the same prepared box.
    WriteFile(statePath, "[flash]\n" + StateFlashLine(kSetup, 0x5A, 32) + StateFlashLine(kConfig, 0x3C, 32) +
                             StateFlashLine(kRegisters, 0x81, 32));
    // The serial given here is what later appears as bytes 3 to 5 (0x20 0x01 0x23) of the expected
    // setup record.
    std::vector<std::string> args = {"--speed", "115200", "--state", statePath, "--serial", "20012345"};
    args.insert(args.end(), extra.begin(), extra.end());
    sim = std::make_unique<SimProcess>(args);
    ASSERT_TRUE(sim->Started());
    link = std::make_unique<LoaderLink>(MakeSystemSerialChannel());
    commands = std::make_unique<LoaderCommands>(*link);
    // 115200 matches the --speed the simulator was started with.
    ASSERT_EQ(link->OpenLink(sim->Port(), 115200), kOk);
  }

  ResultCode Write(const std::string& host, const std::string& file) {
    // Address, mask and gateway are fixed, so the record bytes at offsets 8 to 19 are always C0 A8
    // 01 0A, FF FF FF 00, C0 A8 01 01.
    return WriteSetup(*commands, "192.168.1.10", "255.255.255.0", "192.168.1.1", host, file);
  }

  // Stops the box and reads its flash.
  void Finish() {
    // The link is closed before the simulator stops, and the state file is read only after Stop()
    // has returned 0.
    link->CloseLink();
    ASSERT_EQ(sim->Stop(), 0) << sim->ErrorOutput();
    flash = ReadStateFlash(statePath);
  }

  Bytes Flash(uint32_t address, size_t n) const {
    Bytes out;
    for (size_t i = 0; i < n; ++i) {
      auto it = flash.find(address + static_cast<uint32_t>(i));
      // An address the state file does not list reads as erased (0xFF).
      out.push_back(it == flash.end() ? 0xFF : it->second);
    }
    return out;
  }

  void ExpectOldContentsKept() {
    // Reading 33 bytes checks both that the 32 prepared bytes are intact and that the byte after
    // them is still erased.
    EXPECT_EQ(Flash(kSetup, 33), Bytes(32, 0x5A) + Bytes{0xFF});
    EXPECT_EQ(Flash(kConfig, 33), Bytes(32, 0x3C) + Bytes{0xFF});
    EXPECT_EQ(Flash(kRegisters, 33), Bytes(32, 0x81) + Bytes{0xFF});
  }

  // Runs one Transmit without a configuration host on a fresh box and
  // returns the two stored images, up to their first 1024-byte boundary.
  ResultCode StoreOnFreshBox(Bytes& configImage, Bytes& registerImage, size_t span = 2048) {
    Start();
    ResultCode r = Write("255.255.255.255", cfg);
    Finish();
    configImage = Flash(kConfig, span);
    registerImage = Flash(kRegisters, span);
    return r;
  }

  TempDir dir;
  std::string statePath;
  std::string cfg;
  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<LoaderLink> link;
  std::unique_ptr<LoaderCommands> commands;
  std::map<uint32_t, uint8_t> flash;
};

TEST_F(SetupEndToEnd, WithAConfigurationHost) {
  Start();
  ASSERT_EQ(Write("10.0.0.1", "target.cfg"), kOk);
  Finish();
  Bytes expected = {0x02, 0xE5, 0xA7, 0x20, 0x01, 0x23, 0xFF, 0xFF, 0xC0, 0xA8, 0x01, 0x0A,
                    0xFF, 0xFF, 0xFF, 0x00, 0xC0, 0xA8, 0x01, 0x01, 0x0A, 0x00, 0x00, 0x01};
  // 24 header bytes plus the 10 characters of "target.cfg" make 34, and the rest of the 104-byte
  // record is zeros.
  expected = expected + Text("target.cfg") + Bytes(104 - 34, 0x00);
  EXPECT_EQ(Flash(kSetup, 104), expected);
  // Nothing is written past the 104-byte record.
  EXPECT_EQ(Flash(kSetup + 104, 32), Bytes(32, 0xFF));
  // The configuration an earlier Transmit stored is gone.
  EXPECT_EQ(Flash(kConfig, 64), Bytes(64, 0xFF));
  // The register area is wiped as well when a configuration host is given.
  EXPECT_EQ(Flash(kRegisters, 64), Bytes(64, 0xFF));
}

TEST_F(SetupEndToEnd, NameCutTo79) {
  std::string name;
  // Cycles A to Z, giving 100 characters, longer than the 79 the record holds.
  for (int i = 0; i < 100; ++i) name += static_cast<char>('A' + i % 26);
  Start();
  ASSERT_EQ(Write("10.0.0.1", name), kOk);
  Finish();
  Bytes record = Flash(kSetup, 104);
  // Record bytes 24 to 102 hold the first 79 characters, and byte 103 stays a terminating zero.
  EXPECT_EQ(Bytes(record.begin() + 24, record.begin() + 103), Text(name.substr(0, 79)));
  EXPECT_EQ(record[103], 0x00);
}

TEST_F(SetupEndToEnd, WithoutAConfigurationHostTheConfigurationIsStored) {
  std::string text = "[NET]\r\nMODE 2\r\n";
  // The text is padded with '#' to 1500 bytes, more than one 1024-byte block.
  text.resize(1500, '#');
  WriteFile(cfg, text);
  // A broadcast address, an empty string and an unparsable name are all treated as no host.
  for (const char* host : {"255.255.255.255", "", "abc"}) {
    Start();
    ASSERT_EQ(Write(host, cfg), kOk) << host;
    Finish();
    // Bytes 20 to 23 are the host address and stay erased when there is no host.
    EXPECT_EQ(Flash(kSetup + 20, 4), Bytes(4, 0xFF)) << host;
    // The record's name field holds the configuration file's path, NUL-terminated.
    EXPECT_EQ(Flash(kSetup + 24, cfg.size() + 1), Text(cfg) + Bytes{0x00}) << host;
    // Two blocks, the second filled up with 548 bytes of 0xFF.
    EXPECT_EQ(Flash(kConfig, 2048 + 32), Text(text) + Bytes(548 + 32, 0xFF)) << host;
    EXPECT_EQ(Flash(kRegisters, 64), Bytes(64, 0xFF)) << host;
  }
}

// 65535 bytes fit. One byte more must be refused before any erase, so the earlier contents
// survive.
TEST_F(SetupEndToEnd, LargestConfigurationStoredNextOneRefused) {
  Bytes big(65535);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i % 0x7F);  // no 0xFF: a full image
  WriteFile(cfg, big);
  Start();
  ASSERT_EQ(Write("", cfg), kOk);
  Finish();
  // All 65535 values are below 0x7F, so each one is listed in the state file, and the byte after
  // the image stays 0xFF.
  EXPECT_EQ(Flash(kConfig, 65536), big + Bytes{0xFF});

  big.push_back(0x00);
  WriteFile(cfg, big);
  Start();
  EXPECT_EQ(Write("", cfg), kBadConfigFile);
  Finish();
  ExpectOldContentsKept();
}

TEST_F(SetupEndToEnd, RegisterFilesBehindTheirMarkers) {
  const std::string defs = dir.File("defs");
  ASSERT_TRUE(std::filesystem::create_directory(defs));
  WriteFile(dir.File("regs_a.def"), "A=1\r\n");
  WriteFile(defs + "/regs b.def", "B=2\n");
  // Only the [REGS] section's FILE lines fill the register image. A "$" name and a quoted full
  // path with a space both reach their files, and the "; ..." tail is ignored.
  std::string text =
      "[NET]\r\nMODE 2\r\nFILE $regs_a.def\r\n"
      "[REGS]\r\nFILE $regs_a.def ; the a registers\r\n"
      "#3 FILE \"" + defs + "/regs b.def\"\r\n";
  WriteFile(cfg, text);
  Bytes configImage, registerImage;
  ASSERT_EQ(StoreOnFreshBox(configImage, registerImage), kOk);
  EXPECT_EQ(configImage, Text(text) + Bytes(2048 - text.size(), 0xFF));
  // Each file is preceded by a marker byte: 0x80 without an index, and 0x83 for #3.
  Bytes expected = Bytes{0x80} + Text("A=1\r\n") + Bytes{0x83} + Text("B=2\n");
  EXPECT_EQ(registerImage, expected + Bytes(2048 - expected.size(), 0xFF));
}

TEST_F(SetupEndToEnd, MarkersAndSectionRules) {
  WriteFile(dir.File("x.def"), "x");
  struct Case {
    const char* what;
    std::string text;
    Bytes image;
  };
  const Case cases[] = {
      {"indexes", "[REGS]\n#64 FILE $x.def\n#-1 FILE $x.def\n#A FILE $x.def\n", {0x80, 'x', 0xBF, 'x', 0x80, 'x'}},
      {"lower case", "[regs]\nFILE $x.def\n[REGS]\nfile $x.def\n", {}},
  };
  for (const Case& c : cases) {
    WriteFile(cfg, c.text);
    Bytes configImage, registerImage;
    ASSERT_EQ(StoreOnFreshBox(configImage, registerImage, 64), kOk) << c.what;
    EXPECT_EQ(registerImage, c.image + Bytes(64 - c.image.size(), 0xFF)) << c.what;
  }
}

TEST_F(SetupEndToEnd, LineEndsGiveTheSameImages) {
  WriteFile(dir.File("a.def"), "aa");
  WriteFile(dir.File("b.def"), "bbb");
  const char* lines[] = {"[NET]", "MODE 2", "[REGS]", "FILE $a.def", "#2 FILE $b.def"};
  const Bytes expected = {0x80, 'a', 'a', 0x82, 'b', 'b', 'b'};
  for (const char* end : {"\r\n", "\n", ""}) {
    std::string text;
    // The "" case still joins lines with "\n", and the next line removes the last one.
    for (const char* line : lines) text += std::string(line) + (end[0] ? end : "\n");
    if (!end[0]) text.pop_back();  // no line end after the last line
    WriteFile(cfg, text);
    Bytes configImage, registerImage;
    ASSERT_EQ(StoreOnFreshBox(configImage, registerImage, 64), kOk);
    // Only the text's own length is compared, since the padding after it depends on that length.
    EXPECT_EQ(Bytes(configImage.begin(), configImage.begin() + text.size()), Text(text));
    EXPECT_EQ(registerImage, expected + Bytes(64 - expected.size(), 0xFF)) << "line end " << ::testing::PrintToString(end);
  }
}

TEST_F(SetupEndToEnd, RefusedBeforeAnythingIsErased) {
  // Together the two files are 70000 bytes.
  WriteFile(dir.File("big1.def"), Bytes(40000, 0x01));
  WriteFile(dir.File("big2.def"), Bytes(30000, 0x02));
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> simArgs;
    ResultCode result;
  };
  const Case cases[] = {
      {"missing register file", "[REGS]\nFILE $missing.def\n", {}, kBadRegisterFile},
      {"register files too large", "[REGS]\nFILE $big1.def\nFILE $big2.def\n", {}, kBadRegisterFile},
      {"serial number too short", "", {"--identify-length", "11"}, kSerialTooShort},
      {"box does not answer", "", {"--drop", "1,2,3"}, kNoAnswer},
  };
  for (const Case& c : cases) {
    WriteFile(cfg, c.text);
    Start(c.simArgs);
    EXPECT_EQ(Write("", cfg), c.result) << c.what;
    Finish();
    // Every case must be refused with all three prepared areas left as they were.
    ExpectOldContentsKept();
  }
}

TEST_F(SetupEndToEnd, ReadBackThatDiffers) {
  WriteFile(cfg, "");
  Start({"--readback-differs"});
  EXPECT_EQ(Write("", cfg), kReadBackDiffers);
  Finish();
  // Written and erased, but no configuration is stored behind a bad record.
  EXPECT_EQ(Flash(kSetup, 3), (Bytes{0x02, 0xE5, 0xA7}));
  EXPECT_EQ(Flash(kConfig, 64), Bytes(64, 0xFF));
}

}  // namespace
}  // namespace zev
