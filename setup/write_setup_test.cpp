#include "setup/setup_record.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "setup/config_files.h"
#include "setup/ip_address.h"
#include "setup/testing/fake_box.h"
#include "tests/support/sim_process.h"
#include "tests/support/files.h"

namespace zev {
namespace {

using testing::WriteFile;

using testing::Bytes;
using testing::FakeBox;

constexpr uint32_t kSetup = 0x1008000;
constexpr uint32_t kConfig = 0x10C0000;
constexpr uint32_t kRegisters = 0x10D0000;

TEST(BuildSetupRecord, LaysOutTheRecord) {
  SetupRecord record;
  ASSERT_EQ(BuildSetupRecord("12345678", "192.168.1.10", "255.255.255.0", "192.168.1.1", "10.0.0.1", "target.cfg",
                             record),
            kOk);
  Bytes expected = {0x02, 0xE5, 0xA7, 0x12, 0x34, 0x56, 0xFF, 0xFF, 0xC0, 0xA8, 0x01, 0x0A, 0xFF, 0xFF,
                    0xFF, 0x00, 0xC0, 0xA8, 0x01, 0x01, 0x0A, 0x00, 0x00, 0x01, 't',  'a',  'r',  'g',
                    'e',  't',  '.',  'c',  'f',  'g',  0x00};
  expected.resize(kSetupRecordSize, 0x00);
  EXPECT_EQ(Bytes(record.begin(), record.end()), expected);
}

TEST(BuildSetupRecord, MacBytesFromTheSerialNumber) {
  struct Case {
    const char* serial;
    Bytes mac;
  };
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

TEST(BuildSetupRecord, NameCutTo79) {
  std::string name;
  for (int i = 0; i < 100; ++i) name += static_cast<char>('a' + i % 26);
  SetupRecord record;
  ASSERT_EQ(BuildSetupRecord("12345678", "1.2.3.4", "", "", "", name, record), kOk);
  EXPECT_EQ(std::string(record.begin() + 24, record.begin() + 103), name.substr(0, 79));
  EXPECT_EQ(record[103], 0x00);
}

TEST(BuildSetupRecord, SerialNumberTooShortForTheMac) {
  for (const char* serial : {"", "1", "12345"}) {
    SetupRecord record;
    record.fill(0xAB);
    EXPECT_EQ(BuildSetupRecord(serial, "1.2.3.4", "", "", "", "", record), kSerialTooShort) << serial;
  }
}

class WriteSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(box.Open(), kOk);
    // What an earlier Transmit left behind.
    box.Preload(kSetup, Bytes(104, 0x5A));
    box.Preload(kConfig, Bytes(3000, 0x3C));
    box.Preload(kRegisters, Bytes(100, 0x81));
    config = dir.File("board.cfg");
  }
  ResultCode Write(const std::string& host, const std::string& file) {
    box.log.clear();
    return WriteSetup(*box.commands, "192.168.1.10", "255.255.255.0", "192.168.1.1", host, file);
  }
  void ExpectNothingErased() {
    EXPECT_EQ(box.Count('g'), 0);
    EXPECT_EQ(box.Count('h'), 0);
    EXPECT_EQ(box.Read(kSetup, 104), Bytes(104, 0x5A));
    EXPECT_EQ(box.Read(kConfig, 3000), Bytes(3000, 0x3C));
  }

  FakeBox box;
  testing::TempDir dir;
  std::string config;
};

TEST_F(WriteSetupTest, WithAConfigurationHost) {
  ASSERT_EQ(Write("10.0.0.1", "target.cfg"), kOk);
  EXPECT_EQ(box.Codes(), "rdgghe");
  EXPECT_EQ(box.log[2].address, kSetup);
  EXPECT_EQ(box.log[3].address, kConfig);
  EXPECT_EQ(box.log[4].address, kSetup);
  EXPECT_EQ(box.log[4].length, 104u);
  EXPECT_EQ(box.log[5].address, kSetup);
  EXPECT_EQ(box.log[5].length, 104u);

  Bytes record = box.Read(kSetup, 104);
  EXPECT_EQ(Bytes(record.begin(), record.begin() + 6), (Bytes{0x02, 0xE5, 0xA7, 0x20, 0x01, 0x23}));
  EXPECT_EQ(Bytes(record.begin() + 20, record.begin() + 35),
            (Bytes{0x0A, 0x00, 0x00, 0x01, 't', 'a', 'r', 'g', 'e', 't', '.', 'c', 'f', 'g', 0x00}));
  // The old configuration is gone and nothing new is stored.
  EXPECT_EQ(box.Read(kConfig, 3000), Bytes(3000, 0xFF));
  EXPECT_EQ(box.Read(kRegisters, 100), Bytes(100, 0xFF));
}

TEST_F(WriteSetupTest, WithoutAConfigurationHostTheFilesAreStored) {
  std::string text = "[REGS]\r\nFILE $r.def\r\n";
  text.resize(1500, ';');
  WriteFile(config, text);
  WriteFile(dir.File("r.def"), "REG");
  for (const char* host : {"255.255.255.255", "", "abc"}) {
    ASSERT_EQ(Write(host, config), kOk) << host;
    EXPECT_EQ(box.Codes(), "rdggheh" "h" "h") << host;
    EXPECT_EQ(box.log[6].address, kConfig);
    EXPECT_EQ(box.log[6].length, 1024u);
    EXPECT_EQ(box.log[7].address, kConfig + 1024);
    EXPECT_EQ(box.log[7].length, 1024u);
    EXPECT_EQ(box.log[8].address, kRegisters);
    EXPECT_EQ(box.log[8].length, 1024u);

    Bytes stored = box.Read(kConfig, 3000);
    EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 1500), Bytes(text.begin(), text.end()));
    EXPECT_EQ(Bytes(stored.begin() + 1500, stored.end()), Bytes(1500, 0xFF));
    EXPECT_EQ(box.Read(kRegisters, 5), (Bytes{0x80, 'R', 'E', 'G', 0xFF}));
    EXPECT_EQ(box.Read(kSetup + 20, 4), Bytes(4, 0xFF));
  }
}

TEST_F(WriteSetupTest, EmptyConfigurationProgramsNoBlock) {
  WriteFile(config, "");
  ASSERT_EQ(Write("", config), kOk);
  EXPECT_EQ(box.Codes(), "rdgghe");
}

TEST_F(WriteSetupTest, RefusedBeforeAnythingIsErased) {
  WriteFile(dir.File("big1.def"), Bytes(40000, 1));
  WriteFile(dir.File("big2.def"), Bytes(30000, 2));
  struct Case {
    const char* what;
    std::string serial;
    std::string text;  // of board.cfg; none when empty
    size_t size;       // or a file of this many ';'
    ResultCode result;
  };
  const Case cases[] = {
      {"serial too short", "1234", "", 1, kSerialTooShort},
      {"configuration missing", "20012345", "", 0, kBadConfigFile},
      {"configuration of 64 KiB", "20012345", "", 65536, kBadConfigFile},
      {"register file missing", "20012345", "[REGS]\nFILE $missing.def\n", 0, kBadRegisterFile},
      {"register files too large", "20012345", "[REGS]\nFILE $big1.def\nFILE $big2.def\n", 0, kBadRegisterFile},
  };
  for (const Case& c : cases) {
    std::remove(config.c_str());
    if (!c.text.empty()) WriteFile(config, c.text);
    if (c.size > 0) WriteFile(config, Bytes(c.size, ';'));
    box.serial = c.serial;
    EXPECT_EQ(Write("", config), c.result) << c.what;
    ExpectNothingErased();
  }
}

TEST_F(WriteSetupTest, ShortSerialRefusedAlsoWithAHost) {
  box.serial = "12345";
  EXPECT_EQ(Write("10.0.0.1", "target.cfg"), kSerialTooShort);
  ExpectNothingErased();
}

TEST_F(WriteSetupTest, BoxThatDoesNotAnswer) {
  box.silent = true;
  EXPECT_EQ(Write("10.0.0.1", "target.cfg"), kNoAnswer);
  EXPECT_EQ(box.Codes(), "rrr");
  ExpectNothingErased();
}

TEST_F(WriteSetupTest, ClosedLink) {
  box.link->CloseLink();
  EXPECT_EQ(Write("10.0.0.1", "target.cfg"), kLinkClosed);
  EXPECT_EQ(box.Codes(), "");
}

TEST_F(WriteSetupTest, FailuresAfterTheErase) {
  std::string text = "[REGS]\nFILE $r.def\n";
  text.resize(2000, ';');
  WriteFile(config, text);
  WriteFile(dir.File("r.def"), "REG");
  struct Case {
    const char* what;
    uint32_t failErase;
    uint32_t failProgram;
    bool corrupt;
    ResultCode result;
    const char* codes;
  };
  const Case cases[] = {
      {"setup sector erase", kSetup, 0, false, kEraseFailed, "rdg"},
      {"configuration sector erase", kConfig, 0, false, kEraseFailed, "rdgg"},
      {"record program", 0, kSetup, false, kProgramFailed, "rdggh"},
      {"read-back differs", 0, 0, true, kReadBackDiffers, "rdgghe"},
      {"second configuration block", 0, kConfig + 1024, false, kProgramFailed, "rdggheh" "h"},
      {"register block", 0, kRegisters, false, kProgramFailed, "rdggheh" "hh"},
  };
  for (const Case& c : cases) {
    box.failErase = {c.failErase};
    box.failProgram = {c.failProgram};
    box.corruptReadBack = c.corrupt;
    EXPECT_EQ(Write("", config), c.result) << c.what;
    EXPECT_EQ(box.Codes(), c.codes) << c.what;
  }
}

TEST_F(WriteSetupTest, StoreConfigurationFilesAlone) {
  WriteFile(config, "[REGS]\n#3 FILE $r.def\n");
  WriteFile(dir.File("r.def"), "REG");
  ASSERT_EQ(box.commands->EraseSector(kConfig), kOk);
  box.log.clear();
  ASSERT_EQ(StoreConfigurationFiles(*box.commands, config), kOk);
  EXPECT_EQ(box.Codes(), "hh");
  EXPECT_EQ(box.Read(kRegisters, 5), (Bytes{0x83, 'R', 'E', 'G', 0xFF}));

  box.log.clear();
  EXPECT_EQ(StoreConfigurationFiles(*box.commands, dir.File("missing.cfg")), kBadConfigFile);
  EXPECT_EQ(box.Codes(), "");
}

}  // namespace
}  // namespace zev
