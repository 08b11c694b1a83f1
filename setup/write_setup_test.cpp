/*
 * Tests the setup record's byte layout and WriteSetup's command sequence against a simulated box.
 * The BuildSetupRecord cases check the packed MAC, the big-endian addresses, all-ones bytes for
 * unparsable addresses and the 79-character name limit. The WriteSetupTest fixture preloads the
 * setup, configuration and register areas with known patterns, so that any erase or program shows
 * in flash. Each Write clears the request log first, so Codes holds only that call's commands. The
 * simulated device's fault switches then stop the sequence at each step in turn.
 */
#include "setup/setup_record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "setup/config_files.h"
#include "tests/support/files.h"
#include "tests/support/sim_box.h"
#include "tests/support/sim_process.h"

namespace zev {
namespace {

using testing::Bytes;
using testing::RequestAddress;
using testing::RequestLength;
using testing::SimBox;
using testing::WriteFile;

// The register image lies 0x10000 bytes after kConfig; WithAConfigurationHost expects the one
// erase at kConfig to clear it as well.
constexpr uint32_t kSetup = 0x1008000;
constexpr uint32_t kConfig = 0x10C0000;
constexpr uint32_t kRegisters = 0x10D0000;

// Takes the left side by value, so that expected images can be written as sums.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(BuildSetupRecord, LaysOutTheRecord) {
  SetupRecord record;
  ASSERT_EQ(BuildSetupRecord("12345678", "192.168.1.10", "255.255.255.0", "192.168.1.1", "10.0.0.1", "target.cfg",
                             record),
            kOk);
  Bytes expected = {0x02, 0xE5, 0xA7, 0x12, 0x34, 0x56, 0xFF, 0xFF, 0xC0, 0xA8, 0x01, 0x0A, 0xFF, 0xFF,
                    0xFF, 0x00, 0xC0, 0xA8, 0x01, 0x01, 0x0A, 0x00, 0x00, 0x01, 't',  'a',  'r',  'g',
                    'e',  't',  '.',  'c',  'f',  'g',  0x00};
  // Every byte behind the name's terminator must be 0x00, up to the full 104 bytes.
  expected.resize(kSetupRecordSize, 0x00);
  EXPECT_EQ(Bytes(record.begin(), record.end()), expected);
}

TEST(BuildSetupRecord, MacBytesFromTheSerialNumber) {
  struct Case {
    const char* serial;
    Bytes mac;
  };
  // Only the first six serial characters are used: "200123" and "20012345" give the same MAC, and
  // the tail of a ten-character serial is ignored.
  const Case cases[] = {
      {"20012345", {0x02, 0xE5, 0xA7, 0x20, 0x01, 0x23}},
      {"200123", {0x02, 0xE5, 0xA7, 0x20, 0x01, 0x23}},
      {"98765432CD", {0x02, 0xE5, 0xA7, 0x98, 0x76, 0x54}},
      // Not digits: the same arithmetic, modulo 256 ('A' - '0' = 0x11, '!' - '0' = -15).
      {"AB!000", {0x02, 0xE5, 0xA7, 0x22, 0x10, 0x00}},
  };
  for (const Case& c : cases) {
    SetupRecord record;
    ASSERT_EQ(BuildSetupRecord(c.serial, "1.2.3.4", "", "", "", "", record), kOk) << c.serial;
    EXPECT_EQ(Bytes(record.begin(), record.begin() + 6), c.mac) << c.serial;
  }
}

TEST(BuildSetupRecord, UnparsedAddressesAreAllOnes) {
  for (const char* gateway : {"255.255.255.255", "abc", "", "1.2.3"}) {
    SetupRecord record;
    ASSERT_EQ(BuildSetupRecord("12345678", "1.2.3.4", "x", gateway, "", "", record), kOk);
    EXPECT_EQ(Bytes(record.begin() + 12, record.begin() + 24), Bytes(12, 0xFF)) << gateway;
  }
}

// A 100-character name keeps 79 characters at bytes 24 to 102, and byte 103, the record's last,
// holds the terminator: 24 + 79 + 1 = 104.
TEST(BuildSetupRecord, NameCutTo79) {
  std::string name;
  for (int i = 0; i < 100; ++i) name += static_cast<char>('a' + i % 26);
  SetupRecord record;
  ASSERT_EQ(BuildSetupRecord("12345678", "1.2.3.4", "", "", "", name, record), kOk);
  EXPECT_EQ(std::string(record.begin() + 24, record.begin() + 103), name.substr(0, 79));
  EXPECT_EQ(record[103], 0x00);
}

// The record is prefilled with 0xAB, but only the result code is checked here.
TEST(BuildSetupRecord, SerialNumberTooShortForTheMac) {
  for (const char* serial : {"", "1", "12345"}) {
    SetupRecord record;
    record.fill(0xAB);
    EXPECT_EQ(BuildSetupRecord(serial, "1.2.3.4", "", "", "", "", record), kSerialTooShort) << serial;
  }
}

// The simulated box, carrying a setup and a stored configuration from an
// earlier Transmit.
class WriteSetupTest : public ::testing::Test {
 protected:
  // The preloaded patterns are neither 0xFF nor anything WriteSetup writes, so any erase or
  // program changes them visibly.
  void SetUp() override {
    ASSERT_TRUE(box.sim.Started()) << box.sim.Error();
    ASSERT_EQ(box.Open(), kOk);
    ASSERT_TRUE(box.Box().PutFlash(kSetup, Bytes(104, 0x5A)));
    ASSERT_TRUE(box.Box().PutFlash(kConfig, Bytes(3000, 0x3C)));
    ASSERT_TRUE(box.Box().PutFlash(kRegisters, Bytes(100, 0x81)));
    config = dir.File("board.cfg");
  }
  ResultCode Write(const std::string& host, const std::string& file) {
    box.ClearRequests();
    // Only the host and the file vary between tests; fileProblem and stored are left out.
    return WriteSetup(box.commands, "192.168.1.10", "255.255.255.0", "192.168.1.1", host, file);
  }
  // Stores `config` without a configuration host; the two images up to `span`.
  ResultCode Store(Bytes& configImage, Bytes& registerImage, size_t span) {
    const ResultCode r = Write("255.255.255.255", config);
    configImage = box.Flash(kConfig, span);
    registerImage = box.Flash(kRegisters, span);
    return r;
  }
  void ExpectNothingErased() {
    // Neither an erase ('g') nor a program ('h') may have been sent.
    EXPECT_EQ(box.Codes().find_first_of("gh"), std::string::npos) << box.Codes();
    EXPECT_EQ(box.Flash(kSetup, 104), Bytes(104, 0x5A));
    EXPECT_EQ(box.Flash(kConfig, 3000), Bytes(3000, 0x3C));
    EXPECT_EQ(box.Flash(kRegisters, 100), Bytes(100, 0x81));
  }

  SimBox box{{"--serial", "20012345"}};
  testing::TempDir dir;
  std::string config;
};

TEST_F(WriteSetupTest, WithAConfigurationHost) {
  ASSERT_EQ(Write("10.0.0.1", "target.cfg"), kOk);
  // With a host the sequence is status, identify, the setup sector erase, the configuration sector
  // erase, the record program and its read-back; no image block is programmed.
  EXPECT_EQ(box.Codes(), "rdgghe");
  const std::vector<Bytes> rq = box.Requests();
  ASSERT_EQ(rq.size(), 6u);
  EXPECT_EQ(RequestAddress(rq[2]), kSetup);
  EXPECT_EQ(RequestAddress(rq[3]), kConfig);
  EXPECT_EQ(RequestAddress(rq[4]), kSetup);
  EXPECT_EQ(RequestLength(rq[4]), 104u);
  EXPECT_EQ(RequestAddress(rq[5]), kSetup);
  EXPECT_EQ(RequestLength(rq[5]), 104u);

  const Bytes expected = Bytes{0x02, 0xE5, 0xA7, 0x20, 0x01, 0x23, 0xFF, 0xFF, 0xC0, 0xA8, 0x01, 0x0A,
                               0xFF, 0xFF, 0xFF, 0x00, 0xC0, 0xA8, 0x01, 0x01, 0x0A, 0x00, 0x00, 0x01} +
                         Text("target.cfg") + Bytes(104 - 34, 0x00);
  EXPECT_EQ(box.Flash(kSetup, 104), expected);
  // The bytes behind the record stay erased: nothing is programmed after its 104 bytes.
  EXPECT_EQ(box.Flash(kSetup + 104, 32), Bytes(32, 0xFF));
  // The old configuration is gone and nothing new is stored.
  EXPECT_EQ(box.Flash(kConfig, 3000), Bytes(3000, 0xFF));
  EXPECT_EQ(box.Flash(kRegisters, 100), Bytes(100, 0xFF));
}

TEST_F(WriteSetupTest, NameCutTo79) {
  std::string name;
  for (int i = 0; i < 100; ++i) name += static_cast<char>('A' + i % 26);
  ASSERT_EQ(Write("10.0.0.1", name), kOk);
  const Bytes record = box.Flash(kSetup, 104);
  EXPECT_EQ(Bytes(record.begin() + 24, record.begin() + 103), Text(name.substr(0, 79)));
  EXPECT_EQ(record[103], 0x00);
}

TEST_F(WriteSetupTest, WithoutAConfigurationHostTheFilesAreStored) {
  std::string text = "[REGS]\r\nFILE $r.def\r\n";
  // 1500 bytes fill one 1024-byte block and 476 bytes of a second.
  text.resize(1500, ';');
  WriteFile(config, text);
  WriteFile(dir.File("r.def"), "REG");
  for (const char* host : {"255.255.255.255", "", "abc"}) {
    ASSERT_EQ(Write(host, config), kOk) << host;
    // Three blocks follow the read-back: two for the configuration image and one for the register
    // image.
    EXPECT_EQ(box.Codes(), "rdggheh" "h" "h") << host;
    const std::vector<Bytes> rq = box.Requests();
    ASSERT_EQ(rq.size(), 9u);
    EXPECT_EQ(RequestAddress(rq[6]), kConfig);
    EXPECT_EQ(RequestLength(rq[6]), 1024u);
    EXPECT_EQ(RequestAddress(rq[7]), kConfig + 1024);
    EXPECT_EQ(RequestLength(rq[7]), 1024u);
    EXPECT_EQ(RequestAddress(rq[8]), kRegisters);
    EXPECT_EQ(RequestLength(rq[8]), 1024u);

    // Two blocks, the second filled up with 548 bytes of 0xFF.
    EXPECT_EQ(box.Flash(kConfig, 3000), Text(text) + Bytes(1500, 0xFF)) << host;
    // A FILE line without a # index puts marker 0x80 in front of the file's bytes.
    EXPECT_EQ(box.Flash(kRegisters, 5), (Bytes{0x80, 'R', 'E', 'G', 0xFF})) << host;
    // Host bytes 20 to 23 are all ones, since no host text here parses.
    EXPECT_EQ(box.Flash(kSetup + 20, 4), Bytes(4, 0xFF)) << host;
    // The record's name is the configuration path as passed, followed by its terminator.
    EXPECT_EQ(box.Flash(kSetup + 24, config.size() + 1), Text(config) + Bytes{0x00}) << host;
  }
}

TEST_F(WriteSetupTest, EmptyConfigurationProgramsNoBlock) {
  WriteFile(config, "");
  ASSERT_EQ(Write("", config), kOk);
  // An empty file produces no configuration block, and with no register files nothing follows the
  // read-back.
  EXPECT_EQ(box.Codes(), "rdgghe");
}

TEST_F(WriteSetupTest, LargestConfigurationStoredNextOneRefused) {
  Bytes big(65535);
  // 65535 bytes is the largest size accepted; one byte more must be refused.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i % 0x7F);  // no 0xFF: a full image
  WriteFile(config, big);
  ASSERT_EQ(Write("", config), kOk);
  // 65535 bytes fall one short of 64 blocks of 1024, so the byte behind the image stays 0xFF.
  EXPECT_EQ(box.Flash(kConfig, 65536), big + Bytes{0xFF});

  WriteFile(config, big + Bytes{0x00});
  EXPECT_EQ(Write("", config), kBadConfigFile);
  // The refusal comes before any erase, so the image stored just before survives.
  EXPECT_EQ(box.Codes().find_first_of("gh"), std::string::npos) << box.Codes();
  EXPECT_EQ(box.Flash(kConfig, 65536), big + Bytes{0xFF}) << "the stored image is kept";
}

TEST_F(WriteSetupTest, RegisterFilesBehindTheirMarkers) {
  const std::string defs = dir.File("defs");
  ASSERT_TRUE(std::filesystem::create_directory(defs));
  WriteFile(dir.File("regs_a.def"), "A=1\r\n");
  WriteFile(defs + "/regs b.def", "B=2\n");
  // Only FILE lines in the [REGS] section are stored: the one under [NET] is not, a ';' comment
  // after the name is dropped, and a quoted name may contain a space.
  const std::string text =
      "[NET]\r\nMODE 2\r\nFILE $regs_a.def\r\n"
      "[REGS]\r\nFILE $regs_a.def ; the a registers\r\n"
      "#3 FILE \"" + defs + "/regs b.def\"\r\n";
  WriteFile(config, text);
  Bytes configImage, registerImage;
  ASSERT_EQ(Store(configImage, registerImage, 2048), kOk);
  // The configuration image is the text as written, padded with 0xFF to whole blocks.
  EXPECT_EQ(configImage, Text(text) + Bytes(2048 - text.size(), 0xFF));
  const Bytes expected = Bytes{0x80} + Text("A=1\r\n") + Bytes{0x83} + Text("B=2\n");
  EXPECT_EQ(registerImage, expected + Bytes(2048 - expected.size(), 0xFF));
}

TEST_F(WriteSetupTest, MarkersAndSectionRules) {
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
    WriteFile(config, c.text);
    Bytes configImage, registerImage;
    ASSERT_EQ(Store(configImage, registerImage, 64), kOk) << c.what;
    EXPECT_EQ(registerImage, c.image + Bytes(64 - c.image.size(), 0xFF)) << c.what;
  }
}

TEST_F(WriteSetupTest, LineEndsGiveTheSameImages) {
  WriteFile(dir.File("a.def"), "aa");
  WriteFile(dir.File("b.def"), "bbb");
  const char* lines[] = {"[NET]", "MODE 2", "[REGS]", "FILE $a.def", "#2 FILE $b.def"};
  const Bytes expected = {0x80, 'a', 'a', 0x82, 'b', 'b', 'b'};
  for (const char* end : {"\r\n", "\n", ""}) {
    std::string text;
    // The last variant uses "\n" between lines and drops the final one; all three must give the
    // same register image.
    for (const char* line : lines) text += std::string(line) + (end[0] ? end : "\n");
    if (!end[0]) text.pop_back();  // no line end after the last line
    WriteFile(config, text);
    Bytes configImage, registerImage;
    ASSERT_EQ(Store(configImage, registerImage, 64), kOk);
    EXPECT_EQ(Bytes(configImage.begin(), configImage.begin() + text.size()), Text(text));
    EXPECT_EQ(registerImage, expected + Bytes(64 - expected.size(), 0xFF))
        << "line end " << ::testing::PrintToString(end);
  }
}

// An Identify answer too short to hold six serial characters leaves the
// serial number unknown, too short for the MAC address.
constexpr int kNoSerialIdentifyLength = 11;

TEST_F(WriteSetupTest, RefusedBeforeAnythingIsErased) {
  WriteFile(dir.File("big1.def"), Bytes(40000, 1));
  WriteFile(dir.File("big2.def"), Bytes(30000, 2));
  struct Case {
    const char* what;
    int identifyLength;  // 0: the box's full answer
    std::string text;    // of board.cfg; none when empty
    size_t size;         // or a file of this many ';'
    ResultCode result;
  };
  // The two register files hold 70000 bytes together. Every case must return its code with no
  // erase or program sent and all three preloaded areas unchanged.
  const Case cases[] = {
      {"serial too short", kNoSerialIdentifyLength, "", 1, kSerialTooShort},
      {"configuration missing", 0, "", 0, kBadConfigFile},
      {"configuration of 64 KiB", 0, "", 65536, kBadConfigFile},
      {"register file missing", 0, "[REGS]\nFILE $missing.def\n", 0, kBadRegisterFile},
      {"register files too large", 0, "[REGS]\nFILE $big1.def\nFILE $big2.def\n", 0, kBadRegisterFile},
  };
  for (const Case& c : cases) {
    // board.cfg is removed first, so a case with neither text nor size runs without it.
    std::remove(config.c_str());
    if (!c.text.empty()) WriteFile(config, c.text);
    if (c.size > 0) WriteFile(config, Bytes(c.size, ';'));
    // 0 gives the full Identify answer; 11 keeps the seven header bytes and only four serial
    // characters.
    box.Box().Faults().identifyLength = c.identifyLength;
    EXPECT_EQ(Write("", config), c.result) << c.what;
    ExpectNothingErased();
  }
}

TEST_F(WriteSetupTest, ShortSerialRefusedAlsoWithAHost) {
  // Twelve bytes leave five serial characters behind the seven header bytes, still one short of
  // six.
  box.Box().Faults().identifyLength = kNoSerialIdentifyLength + 1;
  EXPECT_EQ(Write("10.0.0.1", "target.cfg"), kSerialTooShort);
  ExpectNothingErased();
}

TEST_F(WriteSetupTest, BoxThatDoesNotAnswer) {
  // Every command is silent; Codes "rrr" shows the status command sent three times before
  // kNoAnswer, with no identify after it.
  box.Box().Faults().silentCommands = {'r', 'd', 'g', 'h', 'e'};
  EXPECT_EQ(Write("10.0.0.1", "target.cfg"), kNoAnswer);
  EXPECT_EQ(box.Codes(), "rrr");
  ExpectNothingErased();
}

TEST_F(WriteSetupTest, ClosedLink) {
  // On a closed link no command at all reaches the box, not even the status command.
  box.link.CloseLink();
  EXPECT_EQ(Write("10.0.0.1", "target.cfg"), kLinkClosed);
  EXPECT_EQ(box.Codes(), "");
}

TEST_F(WriteSetupTest, FailuresAfterTheErase) {
  std::string text = "[REGS]\nFILE $r.def\n";
  text.resize(2000, ';');
  // 2000 bytes give two configuration blocks, so the failures can land on the second block as well
  // as on the register block.
  WriteFile(config, text);
  WriteFile(dir.File("r.def"), "REG");
  struct Case {
    const char* what;
    std::set<uint32_t> failErase;
    std::set<uint32_t> failProgram;
    bool corrupt;
    ResultCode result;
    const char* codes;
  };
  const Case cases[] = {
      {"setup sector erase", {kSetup}, {}, false, kEraseFailed, "rdg"},
      {"configuration sector erase", {kConfig}, {}, false, kEraseFailed, "rdgg"},
      {"record program", {}, {kSetup}, false, kProgramFailed, "rdggh"},
      {"read-back differs", {}, {}, true, kReadBackDiffers, "rdgghe"},
      {"second configuration block", {}, {kConfig + 1024}, false, kProgramFailed, "rdggheh" "h"},
      {"register block", {}, {kRegisters}, false, kProgramFailed, "rdggheh" "hh"},
  };
  // Each case sets all three fault switches, so none carries over from the case before, and Codes
  // shows the sequence stopping at the failing step.
  for (const Case& c : cases) {
    box.Box().Faults().failErase = c.failErase;
    box.Box().Faults().failProgram = c.failProgram;
    box.Box().Faults().readbackDiffers = c.corrupt;
    EXPECT_EQ(Write("", config), c.result) << c.what;
    EXPECT_EQ(box.Codes(), c.codes) << c.what;
  }
}

TEST_F(WriteSetupTest, ReadBackThatDiffers) {
  WriteFile(config, "");
  box.Box().Faults().readbackDiffers = true;
  EXPECT_EQ(Write("", config), kReadBackDiffers);
  // Written and erased, but no configuration is stored behind a bad record.
  EXPECT_EQ(box.Flash(kSetup, 3), (Bytes{0x02, 0xE5, 0xA7}));
  EXPECT_EQ(box.Flash(kConfig, 3000), Bytes(3000, 0xFF));
}

TEST_F(WriteSetupTest, StoreConfigurationFilesAlone) {
  WriteFile(config, "[REGS]\n#3 FILE $r.def\n");
  WriteFile(dir.File("r.def"), "REG");
  // StoreConfigurationFiles sends no erase, as Codes "hh" shows, so the sector is erased here
  // first.
  ASSERT_EQ(box.commands.EraseSector(kConfig), kOk);
  box.ClearRequests();
  ASSERT_EQ(StoreConfigurationFiles(box.commands, config), kOk);
  EXPECT_EQ(box.Codes(), "hh");
  EXPECT_EQ(box.Flash(kRegisters, 5), (Bytes{0x83, 'R', 'E', 'G', 0xFF}));

  box.ClearRequests();
  // A missing configuration file is refused before any command is sent.
  EXPECT_EQ(StoreConfigurationFiles(box.commands, dir.File("missing.cfg")), kBadConfigFile);
  EXPECT_EQ(box.Codes(), "");
}

}  // namespace
}  // namespace zev
