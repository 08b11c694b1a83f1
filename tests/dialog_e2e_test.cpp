// The main dialog's commands, clicked on the headless backend, against
// zev5-sim on a pseudo-terminal; the simulated box is read back from its
// state file afterwards.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/zevsetup_dlg.h"
#include "firmware/firmware_update.h"
#include "firmware/version_codes.h"
#include "gui/framework/framework_state.h"
#include "link/loader_link.h"
#include "link/serial_channel.h"
#include "resources/resource_ids.h"
#include "sim/device.h"
#include "sim/state_file.h"
#include "tests/support/scripted_backend.h"
#include "tests/support/scripted_channel.h"
#include "tests/support/sim_process.h"
#include "tests/support/files.h"

namespace zev {
namespace {

using testing::WriteFile;

namespace r = res;
using testing::SimProcess;
using testing::TempDir;
using testing::ScriptedBackend;
using zev5sim::Device;
using Bytes = std::vector<uint8_t>;

// ---- maintenance files

struct ImageRecord {
  uint32_t address;
  Bytes data;
};

Bytes Pattern(uint32_t seed, size_t n) {
  Bytes b;
  for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>((seed + i) * 13 + 7));
  return b;
}

// An image the box reports as `version`: the simulated loader reads the
// firmware value right behind the valid marker, 0x29 and the version. The
// records reach all three firmware sectors and need padding.
std::vector<ImageRecord> ImageRecords(uint8_t version) {
  Bytes first = {0x29, version};
  Bytes rest = Pattern(version, 30);
  first.insert(first.end(), rest.begin(), rest.end());
  return {{0x1040004, first},
          {0x1040030, Pattern(version + 1u, 5)},
          {0x1080000, Pattern(version + 2u, 64)},
          {0x10C0100, Pattern(version + 3u, 3)}};
}

std::string ImageText(const std::vector<ImageRecord>& records) {
  std::string text = "S00600004844521B\r\n";
  for (const auto& rec : records) text += testing::S3Line(rec.address, rec.data);
  return text + "S70500000000FA\r\n";
}

using FuseRows = std::vector<std::string>;

FuseRows Fuses(int seed) {
  FuseRows rows;
  for (int i = 0; i < 134; ++i) {
    std::string row;
    for (int j = 0; j < 240; ++j) row += ((i * 7 + j * 3 + seed) % 5 == 0) ? '0' : '1';
    rows.push_back(row);
  }
  return rows;
}

// Rows as four lines of 60 fuses, as the fitter writes them.
std::string JedecText(const FuseRows& rows) {
  std::string text = "\x02QF32160*\r\nQP44*\r\nF0*\r\nG0*\r\n*L00000\r\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    for (int part = 0; part < 4; ++part) {
      text += rows[i].substr(static_cast<size_t>(part) * 60, 60);
      text += (i + 1 == rows.size() && part == 3) ? "*\r\n" : "\r\n";
    }
  }
  return text + "C6A2F*\r\n\x03" "0000\r\n";
}

std::string UesBitsOf(const std::string& text) { return Device::UesBitsOf(text); }

// ---- boxes

Device FreshBox() { return Device(); }

// A box that carries firmware 1.01, logic 0.07 and something in every sector
// the Erase command wipes.
Device InstalledBox() {
  Device d;
  for (uint32_t sector : {0x1008000u, 0x100C000u, 0x1010000u, 0x1040000u, 0x1080000u, 0x10C0000u}) {
    d.PutFlash(sector + 0x200, Bytes(16, 0x5A));
  }
  d.PrepareFirmwareValue(0x2965);
  d.PrepareLogicValue(8007);
  FuseRows rows = Fuses(3);
  for (int i = 0; i < 134; ++i) d.SetRow(i, rows[static_cast<size_t>(i)]);
  return d;
}

Bytes FlashBytes(const Device& d, uint32_t address, size_t n) {
  Bytes out;
  for (size_t i = 0; i < n; ++i) out.push_back(d.FlashByte(address + static_cast<uint32_t>(i)));
  return out;
}

bool RowsAre(const Device& d, const FuseRows& rows) {
  for (int i = 0; i < 134; ++i) {
    if (d.Row(i) != rows[static_cast<size_t>(i)]) return false;
  }
  return true;
}


// ---- one run of the dialog against one simulated box

class Session {
 public:
  explicit Session(const Device& box, std::vector<std::string> extra = {}) {
    statePath = dir.File("box.state");
    transcriptPath = dir.File("transcript.txt");
    std::string error;
    EXPECT_TRUE(zev5sim::SaveState(statePath, box, error)) << error;
    std::vector<std::string> args = {"--speed", "115200", "--state", statePath, "--transcript", transcriptPath};
    args.insert(args.end(), extra.begin(), extra.end());
    sim = std::make_unique<SimProcess>(args);
    EXPECT_TRUE(sim->Started());
    SetPortMap({{1, sim->Port()}});
    dlg.m_PortIndex = 0;
    dlg.m_SpeedIndex = 4;
    dlg.m_IpAddress = "192.168.1.10";
    dlg.m_SubnetMask = "255.255.255.0";
    dlg.m_Gateway = "192.168.1.1";
    dlg.m_HostIp = "10.0.0.1";
    dlg.m_ConfigFile = "target.cfg";
  }
  ~Session() {
    CloseLink();
    SetPortMap({});
  }

  // Runs the script queued on `ui`; the dialog is cancelled when it ends.
  void Run() {
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(ui.ScriptErrors().empty()) << ui.ScriptErrors().front();
  }

  // Stops the box (it saves its state on the way out) and loads it.
  Device StoppedBox() {
    EXPECT_EQ(sim->Stop(), 0) << sim->ErrorOutput();
    Device d;
    std::string error;
    EXPECT_TRUE(zev5sim::LoadState(statePath, d, error)) << error;
    return d;
  }

  // Frames the box received with this code after the two header bytes
  // (a command code, or 0x01 for a Hello), from its transcript.
  int RequestsWithCode(char code) const {
    std::ifstream in(transcriptPath);
    std::string line;
    int n = 0;
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, " %02X", static_cast<unsigned>(static_cast<uint8_t>(code)));
    while (std::getline(in, line)) {
      // "<time> rx HH HH CC ...": two header bytes, then the command code.
      size_t rx = line.find(" rx ");
      if (rx == std::string::npos) continue;
      std::istringstream bytes(line.substr(rx + 4));
      std::string b0, b1, c;
      if (bytes >> b0 >> b1 >> c && " " + c == wanted) ++n;
    }
    return n;
  }

  TempDir dir;
  std::string statePath, transcriptPath;
  std::unique_ptr<SimProcess> sim;
  ScriptedBackend ui;
  ScopedDialogBackend use{ui};
  CZevsetupDlg dlg;
};

// Steps of a script.
auto Forget() {
  return [](ScriptedBackend& h) { h.ClearRecords(); };
}

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
  for (const auto& t : texts) {
    if (t == text) return true;
  }
  return false;
}

size_t CountPrefix(const std::vector<std::string>& texts, const std::string& prefix) {
  size_t n = 0;
  for (const auto& t : texts) n += t.rfind(prefix, 0) == 0;
  return n;
}

class DialogEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMaintenanceDirectory(files.Path());
    // The progress memory outlives an update; start every test from a new run.
    FirmwareProgressMemory() = 0;
  }
  void TearDown() override { SetMaintenanceDirectory(""); }

  // Firmware 1.02 and logic 0.08 as the newest files.
  void AddNewestFiles() {
    WriteFile(files.File("ZVFWIMG5.101"), ImageText(ImageRecords(101)));
    WriteFile(files.File("ZVFWIMG5.102"), ImageText(ImageRecords(102)));
    WriteFile(files.File("ZVLOGIC0.007"), JedecText(Fuses(3)));
    WriteFile(files.File("ZVLOGIC0.008"), JedecText(Fuses(1)));
  }

  TempDir files;
};

TEST_F(DialogEndToEnd, ConnectUpdateAndCurrentOnAFreshBox) {
  AddNewestFiles();
  Session s(FreshBox());
  s.ui.Click(r::kConnectButton)
      .Then([](ScriptedBackend& h) {
        EXPECT_EQ(h.StatusTexts(),
                  (std::vector<std::string>{"", "Connecting to ZEV Loader ...", "Connecting to ZEV Loader passed!"}));
        EXPECT_TRUE(h.MessageBoxes().empty());
        EXPECT_EQ(h.Text(r::kLoaderLabel), "0.05");
        EXPECT_EQ(h.Text(r::kCurrentFirmwareLabel), "unknown");
        EXPECT_EQ(h.Text(r::kCurrentLogicLabel), "unknown");
        EXPECT_EQ(h.Text(r::kSerialNumberLabel), "12345678");
        EXPECT_EQ(h.Text(r::kMacLabel), "02E5A7123456");
        EXPECT_FALSE(h.Enabled(r::kConnectButton));
        for (int id : {r::kCurrentButton, r::kEraseButton, r::kTransmitButton, r::kUpdateButton}) {
          EXPECT_TRUE(h.Enabled(id)) << id;
        }
      })
      .Then(Forget())
      .Click(r::kUpdateButton)
      .Then([](ScriptedBackend& h) {
        const auto texts = h.StatusTexts();
        ASSERT_GE(texts.size(), 4u);
        EXPECT_EQ(texts[0], "Firmware: Erasing Flash ...");
        EXPECT_EQ(texts[1], "Firmware: Programming Flash ...");
        EXPECT_TRUE(Contains(texts, "Firmware: Programming Flash ... ( 100% )"));
        EXPECT_TRUE(Contains(texts, "Firmware: Programming Flash ... passed!"));
        EXPECT_TRUE(Contains(texts, "Logic: Reading JEDEC File ..."));
        EXPECT_TRUE(Contains(texts, "Logic: Erasing ..."));
        EXPECT_TRUE(Contains(texts, "Logic: Programming ... ( 50% )"));
        EXPECT_TRUE(Contains(texts, "Logic: Verifying ... ( 99% )"));
        EXPECT_EQ(texts.back(), "Updating firmware and logic passed!");
        EXPECT_EQ(CountPrefix(texts, "Logic: Programming ... ( "), 134u);
        EXPECT_TRUE(h.MessageBoxes().empty()) << h.MessageBoxTexts().front();
        EXPECT_EQ(h.WaitCursorDepths().front(), 1);
        EXPECT_EQ(h.WaitCursorDepths().back(), 0);
        EXPECT_EQ(h.Text(r::kCurrentFirmwareLabel), "1.02");
        EXPECT_EQ(h.Text(r::kCurrentLogicLabel), "0.08");
        EXPECT_FALSE(h.Enabled(r::kUpdateButton));
      })
      .Then(Forget())
      .Type(r::kIpAddressEdit, "10.9.9.9")  // not taken: Current shows the members again
      .Click(r::kCurrentButton)
      .Then([](ScriptedBackend& h) {
        EXPECT_EQ(h.StatusTexts(),
                  (std::vector<std::string>{"Reading current versions, please wait.", "Reading current versions passed!"}));
        EXPECT_EQ(h.Text(r::kIpAddressEdit), "192.168.1.10");
        EXPECT_EQ(h.Text(r::kCurrentFirmwareLabel), "1.02");
        EXPECT_EQ(h.Text(r::kCurrentLogicLabel), "0.08");
        EXPECT_FALSE(h.Enabled(r::kUpdateButton));
      });
  s.Run();
  EXPECT_TRUE(s.dlg.LastOutcome().passed);
  EXPECT_EQ(s.dlg.GetTargetIdentity().firmwareVersion, 102);
  EXPECT_EQ(s.dlg.GetMacText(), "02E5A7123456");

  Device box = s.StoppedBox();
  for (const auto& rec : ImageRecords(102)) {
    // Padded to a multiple of four with 0xFF, and nothing beyond.
    Bytes expected = rec.data;
    while (expected.size() % 4 != 0) expected.push_back(0xFF);
    expected.insert(expected.end(), 4, 0xFF);
    EXPECT_EQ(FlashBytes(box, rec.address, expected.size()), expected) << std::hex << rec.address;
  }
  EXPECT_EQ(FlashBytes(box, 0x1040000, 4), (Bytes{0xAA, 0x55, 0x55, 0xAA}));
  EXPECT_TRUE(RowsAre(box, Fuses(1)));
  EXPECT_EQ(box.Ues(), UesBitsOf("K4702D8008"));
  EXPECT_FALSE(box.IspMode());
}

TEST_F(DialogEndToEnd, UpdateRunsOnlyTheStepWhoseVersionDiffers) {
  struct Case {
    const char* name;
    uint16_t firmwareValue, logicValue;
    bool firmwareStep, logicStep;
  };
  const Case cases[] = {
      {"firmware only", 0x2965, 8008, true, false},
      {"logic only", 0x2966, 8007, false, true},
  };
  AddNewestFiles();
  for (const Case& c : cases) {
    FirmwareProgressMemory() = 0;
    Device start;
    start.PrepareFirmwareValue(c.firmwareValue);
    start.PrepareLogicValue(c.logicValue);
    Session s(start);
    s.ui.Click(r::kConnectButton)
        .Then([&c](ScriptedBackend& h) { EXPECT_TRUE(h.Enabled(r::kUpdateButton)) << c.name; })
        .Then(Forget())
        .Click(r::kUpdateButton)
        .Then([&c](ScriptedBackend& h) {
          const auto texts = h.StatusTexts();
          EXPECT_EQ(CountPrefix(texts, "Firmware:") > 0, c.firmwareStep) << c.name;
          EXPECT_EQ(CountPrefix(texts, "Logic:") > 0, c.logicStep) << c.name;
          if (c.logicStep) {
            EXPECT_EQ(texts.front(), "Logic: Reading JEDEC File ...") << c.name;
          }
          EXPECT_EQ(texts.back(), "Updating firmware and logic passed!") << c.name;
          EXPECT_EQ(h.Text(r::kCurrentFirmwareLabel), "1.02") << c.name;
          EXPECT_EQ(h.Text(r::kCurrentLogicLabel), "0.08") << c.name;
          EXPECT_FALSE(h.Enabled(r::kUpdateButton)) << c.name;
        });
    s.Run();
    EXPECT_EQ(s.RequestsWithCode('i') > 0, c.logicStep) << c.name;  // ISP mode is not switched without a logic step
    EXPECT_EQ(s.RequestsWithCode('g') > 0, c.firmwareStep) << c.name;
    Device box = s.StoppedBox();
    EXPECT_EQ(RowsAre(box, Fuses(1)), c.logicStep) << c.name;
    EXPECT_EQ(FlashBytes(box, 0x1080000, 4) == Pattern(104, 4), c.firmwareStep) << c.name;
  }
}

TEST_F(DialogEndToEnd, EraseThenUpdateAgain) {
  // The box is up to date with these.
  WriteFile(files.File("ZVFWIMG5.101"), ImageText(ImageRecords(101)));
  WriteFile(files.File("ZVLOGIC0.007"), JedecText(Fuses(3)));
  Session s(InstalledBox());
  s.ui.Click(r::kConnectButton)
      .Then([](ScriptedBackend& h) {
        EXPECT_FALSE(h.Enabled(r::kUpdateButton));
        h.ClearRecords();
        h.Answer(IDNO);
      })
      .Click(r::kEraseButton)  // answered No: nothing happens
      .Then([](ScriptedBackend& h) {
        ASSERT_EQ(h.MessageBoxes().size(), 1u);
        EXPECT_EQ(h.MessageBoxes()[0].text, "Erase Flash and EPLD?");
        EXPECT_EQ(h.MessageBoxes()[0].caption, "zevlink");
        EXPECT_EQ(h.MessageBoxes()[0].type, MB_YESNO | MB_ICONQUESTION);
        EXPECT_TRUE(h.StatusTexts().empty());
        EXPECT_TRUE(h.WaitCursorDepths().empty());
        EXPECT_EQ(h.Text(r::kCurrentFirmwareLabel), "1.01");
        h.ClearRecords();
        h.Answer(IDYES);
      })
      .Click(r::kEraseButton)
      .Then([](ScriptedBackend& h) {
        EXPECT_EQ(h.StatusTexts(), (std::vector<std::string>{"Erasing Flash and EPLD ...", "Logic: Erasing ...",
                                                             "Erasing all flash sectors ...",
                                                             "Erasing Flash and EPLD passed!"}));
        EXPECT_EQ(h.MessageBoxes().size(), 1u);  // the question only
        EXPECT_EQ(h.Text(r::kCurrentFirmwareLabel), "unkown");
        EXPECT_EQ(h.Text(r::kCurrentLogicLabel), "unkown");
        EXPECT_EQ(h.Text(r::kLoaderLabel), "0.05");
        EXPECT_EQ(h.Text(r::kMacLabel), "02E5A7123456");
        EXPECT_TRUE(h.Enabled(r::kUpdateButton));
      })
      .Then([&s](ScriptedBackend&) {
        // The box is blank now: every sector and the logic device.
        EXPECT_EQ(s.dlg.m_CurrentFirmware, 0);
        EXPECT_EQ(s.dlg.m_CurrentLogic, 0);
      })
      .Then(Forget())
      .Click(r::kUpdateButton)
      .Then([](ScriptedBackend& h) {
        EXPECT_EQ(h.StatusTexts().back(), "Updating firmware and logic passed!");
        EXPECT_EQ(h.Text(r::kCurrentFirmwareLabel), "1.01");
        EXPECT_EQ(h.Text(r::kCurrentLogicLabel), "0.07");
        EXPECT_FALSE(h.Enabled(r::kUpdateButton));
      });
  s.Run();
  EXPECT_EQ(s.RequestsWithCode('p'), 2);  // the logic device was erased by Erase and by Update
  Device box = s.StoppedBox();
  // Erased sectors stay erased where the image does not reach; the image is back.
  for (uint32_t sector : {0x1008000u, 0x100C000u, 0x1010000u, 0x1040000u, 0x1080000u, 0x10C0000u}) {
    EXPECT_EQ(FlashBytes(box, sector + 0x200, 16), Bytes(16, 0xFF)) << std::hex << sector;
  }
  EXPECT_EQ(FlashBytes(box, 0x1040000, 6), (Bytes{0xAA, 0x55, 0x55, 0xAA, 0x29, 101}));
  EXPECT_TRUE(RowsAre(box, Fuses(3)));
  EXPECT_EQ(box.Ues(), UesBitsOf("K4702D8007"));
}

TEST_F(DialogEndToEnd, EraseWithAWrongLogicDeviceStillErasesTheFlash) {
  AddNewestFiles();
  Session s(InstalledBox(), {"--device-id", "5"});
  s.ui.Click(r::kConnectButton)
      .Then([](ScriptedBackend& h) {
        h.ClearRecords();
        h.Answer(IDYES);
      })
      .Click(r::kEraseButton)
      .Then([](ScriptedBackend& h) {
        EXPECT_EQ(h.MessageBoxTexts(), (std::vector<std::string>{"Erase Flash and EPLD?", "Logic: Unknown ispLSI device type!"}));
        EXPECT_EQ(h.MessageBoxes()[1].waitCursorDepth, 1);  // the step's own cursor has ended, Erase's has not
        EXPECT_EQ(h.MessageBoxes()[1].type, MB_OK);
        EXPECT_EQ(h.StatusTexts(), (std::vector<std::string>{"Erasing Flash and EPLD ...",
                                                             "Erasing all flash sectors ...",
                                                             "Erasing Flash and EPLD failed!"}));
        EXPECT_EQ(h.Text(r::kCurrentFirmwareLabel), "unkown");
        EXPECT_EQ(h.Text(r::kCurrentLogicLabel), "unkown");
        EXPECT_EQ(h.WaitCursorDepths().back(), 0);
      });
  s.Run();
  EXPECT_FALSE(s.dlg.LastOutcome().passed);
  EXPECT_EQ(s.RequestsWithCode('p'), 0);  // the logic device was not erased...
  EXPECT_EQ(s.RequestsWithCode('i'), 2);  // ...but ISP mode was entered and left
  Device box = s.StoppedBox();
  EXPECT_TRUE(RowsAre(box, Fuses(3)));
  EXPECT_FALSE(box.IspMode());
  for (uint32_t sector : {0x1008000u, 0x100C000u, 0x1010000u, 0x1040000u, 0x1080000u, 0x10C0000u}) {
    EXPECT_EQ(FlashBytes(box, sector + 0x200, 16), Bytes(16, 0xFF)) << std::hex << sector;
  }
}

TEST_F(DialogEndToEnd, LogicFileFollowsTheSerialNumber) {
  // ZVLOGIC1 carries other fuses than ZVLOGIC0 of the same version.
  WriteFile(files.File("ZVLOGIC0.008"), JedecText(Fuses(1)));
  WriteFile(files.File("ZVLOGIC1.008"), JedecText(Fuses(2)));
  struct Case {
    const char* serial;
    int fuseSeed;
  };
  const Case cases[] = {{"12345678AC", 2}, {"12345678Ac", 1}, {"1234567C", 1}};
  for (const Case& c : cases) {
    Device start;
    start.PrepareLogicValue(8007);
    ASSERT_TRUE(start.SetSerial(c.serial));
    Session s(start);
    s.ui.Click(r::kConnectButton).Click(r::kUpdateButton);
    s.Run();
    EXPECT_TRUE(s.dlg.LastOutcome().passed) << c.serial;
    EXPECT_TRUE(RowsAre(s.StoppedBox(), Fuses(c.fuseSeed))) << c.serial;
  }
}

TEST_F(DialogEndToEnd, UpdateFailures) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> files;
    std::vector<std::string> simArgs;
    std::vector<std::string> boxes;     // message boxes shown by Update
    std::vector<std::string> lastTexts;  // the StatusLine's last texts, in order
    int resultCode;
    bool fileProblem;
    std::function<void(const Device&)> check;
  };
  auto goodFiles = [](const TempDir& d) {
    WriteFile(d.File("ZVFWIMG5.102"), ImageText(ImageRecords(102)));
    WriteFile(d.File("ZVLOGIC0.008"), JedecText(Fuses(1)));
  };
  auto untouched = [](const Device& box) {
    EXPECT_EQ(FlashBytes(box, 0x1040000, 6), (Bytes{0xAA, 0x55, 0x55, 0xAA, 0x29, 0x65}));
    for (uint32_t sector : {0x1040000u, 0x1080000u, 0x10C0000u}) {
      EXPECT_EQ(FlashBytes(box, sector + 0x200, 16), Bytes(16, 0x5A)) << std::hex << sector;
    }
    EXPECT_TRUE(RowsAre(box, Fuses(3)));
  };
  const Case cases[] = {
      {"bad line in the image",
       [&](const TempDir& d) {
         goodFiles(d);
         // A stray blank line at the end of an otherwise good image.
         WriteFile(d.File("ZVFWIMG5.102"), ImageText(ImageRecords(102)) + "\r\n");
       },
       {},
       {"Firmware update failed!"},
       {"Updating firmware and logic failed!"},
       kBadImageFile,
       true,
       untouched},
      {"no firmware file",
       [](const TempDir& d) { WriteFile(d.File("ZVLOGIC0.008"), JedecText(Fuses(1))); },
       {},
       {"Firmware update failed!"},
       {"Updating firmware and logic failed!"},
       kBadImageFile,
       true,
       untouched},
      {"no logic file",
       [](const TempDir& d) { WriteFile(d.File("ZVFWIMG5.102"), ImageText(ImageRecords(102))); },
       {},
       {"Logic: Cannot open JEDEC file!"},
       {"Logic: Reading JEDEC File ...", "Updating firmware and logic failed!"},
       kLogicFileUnreadable,
       true,
       [](const Device& box) {
         EXPECT_EQ(FlashBytes(box, 0x1040004, 2), (Bytes{0x29, 102}));  // the firmware went in
         EXPECT_TRUE(RowsAre(box, Fuses(3)));
       }},
      {"logic file without a marker",
       [&](const TempDir& d) {
         goodFiles(d);
         WriteFile(d.File("ZVLOGIC0.008"), "QF32160*\r\n*L00000 0101\r\n");
       },
       {},
       {"Logic: Illegal JEDEC file format!"},
       {"Logic: Reading JEDEC File ...", "Updating firmware and logic failed!"},
       kLogicFileMalformed,
       true,
       nullptr},
      {"erase of the second firmware sector fails",
       goodFiles,
       {"--fail-erase", "0x1080000"},
       {"Firmware update failed!"},
       {"Firmware: Erasing Flash ...", "Firmware: Erasing Flash ... failed!", "Updating firmware and logic failed!"},
       kEraseFailed,
       false,
       [](const Device& box) {
         EXPECT_EQ(FlashBytes(box, 0x1040200, 16), Bytes(16, 0xFF));
         EXPECT_EQ(FlashBytes(box, 0x1080200, 16), Bytes(16, 0x5A));
         EXPECT_EQ(FlashBytes(box, 0x10C0200, 16), Bytes(16, 0x5A));
       }},
  };
  for (const Case& c : cases) {
    FirmwareProgressMemory() = 0;
    TempDir dir;
    c.files(dir);
    SetMaintenanceDirectory(dir.Path());
    Session s(InstalledBox(), c.simArgs);
    // The box reports 1.01 and 0.07; whatever is missing counts as newest 0.
    s.ui.Click(r::kConnectButton)
        .Then([&c](ScriptedBackend& h) {
          EXPECT_TRUE(h.Enabled(r::kUpdateButton)) << c.name;
          h.ClearRecords();
        })
        .Click(r::kUpdateButton)
        .Then([&c](ScriptedBackend& h) {
          EXPECT_EQ(h.MessageBoxTexts(), c.boxes) << c.name;
          const auto texts = h.StatusTexts();
          ASSERT_GE(texts.size(), c.lastTexts.size()) << c.name;
          EXPECT_EQ(std::vector<std::string>(texts.end() - static_cast<long>(c.lastTexts.size()), texts.end()),
                    c.lastTexts)
              << c.name;
          EXPECT_EQ(h.Text(r::kCurrentFirmwareLabel), "unknown") << c.name;
          EXPECT_EQ(h.Text(r::kCurrentLogicLabel), "unknown") << c.name;
          EXPECT_TRUE(h.Enabled(r::kUpdateButton)) << c.name;
          EXPECT_EQ(h.WaitCursorDepths().back(), 0) << c.name;
        });
    s.Run();
    EXPECT_FALSE(s.dlg.LastOutcome().passed) << c.name;
    EXPECT_EQ(s.dlg.LastOutcome().resultCode, c.resultCode) << c.name;
    EXPECT_EQ(s.dlg.LastOutcome().fileProblem, c.fileProblem) << c.name;
    EXPECT_EQ(s.dlg.m_CurrentFirmware, 0) << c.name;
    EXPECT_EQ(s.dlg.m_CurrentLogic, 0) << c.name;
    // After a logic failure ISP mode is left all the same; without a logic
    // step it is never switched.
    bool logicTried = c.boxes[0] != "Firmware update failed!";
    EXPECT_EQ(s.RequestsWithCode('i'), logicTried ? 1 : 0) << c.name;
    Device box = s.StoppedBox();
    EXPECT_FALSE(box.IspMode()) << c.name;
    if (c.check) c.check(box);
  }
}

TEST_F(DialogEndToEnd, LogicRowThatFailsStopsProgramming) {
  WriteFile(files.File("ZVLOGIC0.008"), JedecText(Fuses(1)));
  Device start;
  start.PrepareLogicValue(8007);
  // Answers 1-2 are Connect's, 3-5 enter ISP, check and erase, then one per
  // row: row 40 is answer 46, and its two retries 47 and 48.
  Session s(start, {"--drop", "46,47,48"});
  s.ui.Click(r::kConnectButton).Then(Forget()).Click(r::kUpdateButton).Then([](ScriptedBackend& h) {
    EXPECT_EQ(h.MessageBoxTexts(), (std::vector<std::string>{"Communication with ZEV failed!"}));
    EXPECT_EQ(h.MessageBoxes()[0].waitCursorDepth, 1);
    const auto texts = h.StatusTexts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], "Logic: Programming ... ( 29% )");
    EXPECT_EQ(texts.back(), "Updating firmware and logic failed!");
    EXPECT_EQ(CountPrefix(texts, "Logic: Programming ... ( "), 41u);
    EXPECT_EQ(CountPrefix(texts, "Logic: Verifying"), 0u);
  });
  s.Run();
  EXPECT_EQ(s.RequestsWithCode('l'), 41 + 2);  // rows 0 to 40, row 40 three times
  EXPECT_EQ(s.RequestsWithCode('n'), 0);       // no signature
  Device box = s.StoppedBox();
  EXPECT_EQ(box.Row(39), Fuses(1)[39]);
  EXPECT_EQ(box.Row(41), std::string(240, '1'));
  EXPECT_EQ(box.Ues(), std::string(120, '1'));
  EXPECT_FALSE(box.IspMode());
}

TEST_F(DialogEndToEnd, ConnectRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> simArgs;
    const char* box;
    int statusProbes;  // one per attempt that got as far as identifying
    const char* serial;
    const char* mac;
    // Hellos that reach the box: one per attempt that agrees at once; a
    // silent box hears two per attempt (the probe at the asked speed and the
    // one at that speed again in the sweep), the others are sent at speeds
    // it does not listen at.
    int hellos;
  };
  const Case cases[] = {
      // The identity read "passes" with versions 0 and the serial number kept.
      {"16-byte Identify", {"--identify-length", "16"}, "There is no ZEV5 connected!", 1, "", "02E5A7", 1},
      {"loader version 0", {"--loader-version", "0"}, "There is no ZEV5 connected!", 1, "12345678", "02E5A7123456", 1},
      // Never identified, so there is no MAC text to derive.
      {"silent box", {"--silent"}, "Cannot connect to ZEV loader!", 0, "", "", 2 * 10},
  };
  for (const Case& c : cases) {
    Session s(FreshBox(), c.simArgs);
    s.ui.Click(r::kConnectButton).Then([&c](ScriptedBackend& h) {
      ASSERT_EQ(h.MessageBoxTexts(), (std::vector<std::string>{c.box})) << c.name;
      EXPECT_EQ(h.MessageBoxes()[0].waitCursorDepth, 0) << c.name;
      EXPECT_EQ(h.MessageBoxes()[0].type, MB_OK) << c.name;
      EXPECT_EQ(h.StatusTexts().back(), "Connecting to ZEV loader failed!") << c.name;
      EXPECT_TRUE(h.Enabled(r::kConnectButton)) << c.name;
      EXPECT_FALSE(h.Enabled(r::kCurrentButton)) << c.name;
      EXPECT_EQ(h.Text(r::kLoaderLabel), "unknown") << c.name;
      EXPECT_EQ(h.Text(r::kSerialNumberLabel), c.serial) << c.name;
    });
    s.Run();
    EXPECT_FALSE(LoaderLink::Instance().IsOpen()) << c.name;
    EXPECT_EQ(s.RequestsWithCode('r'), c.statusProbes) << c.name;
    EXPECT_EQ(s.RequestsWithCode(0x01), c.hellos) << c.name;
    EXPECT_EQ(s.dlg.m_MacText, c.mac) << c.name;
  }
}

TEST_F(DialogEndToEnd, ConnectWithoutAPortTriesTenTimes) {
  SetPortMap({{1, files.File("no-such-tty")}});
  ScriptedBackend ui;
  ScopedDialogBackend use(ui);
  CZevsetupDlg dlg;
  dlg.m_PortIndex = 0;
  dlg.m_IpAddress = "10.1.1.1";
  ui.Click(r::kConnectButton).Then([this](ScriptedBackend& h) {
    // The original text, and below it the port's own complaint.
    EXPECT_EQ(h.MessageBoxTexts(), (std::vector<std::string>{"Cannot connect to ZEV loader!\n\nCOM1 (" +
                                                             files.File("no-such-tty") + "): no such device"}));
    EXPECT_EQ(h.StatusTexts().back(), "Connecting to ZEV loader failed!");
    EXPECT_TRUE(h.Enabled(r::kConnectButton));
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(dlg.LastOutcome().resultCode, kPortError);
  EXPECT_EQ(dlg.LastOutcome().step, CZevsetupDlg::Step::kOpenPort);
  SetPortMap({});
}

TEST_F(DialogEndToEnd, ConnectSucceedsAfterThreeBusyAttempts) {
  Session s(FreshBox(), {"--busy", "3"});
  s.ui.Click(r::kConnectButton).Then([](ScriptedBackend& h) {
    EXPECT_TRUE(h.MessageBoxes().empty());
    EXPECT_EQ(h.StatusTexts().back(), "Connecting to ZEV Loader passed!");
    EXPECT_FALSE(h.Enabled(r::kConnectButton));
  });
  s.Run();
  // Each attempt opened the link anew (a Hello each) and was turned away at
  // the status probe; only the fourth went on to Identify.
  EXPECT_EQ(s.RequestsWithCode(0x01), 4);
  EXPECT_EQ(s.RequestsWithCode('r'), 4);
  EXPECT_EQ(s.RequestsWithCode('d'), 1);
  EXPECT_TRUE(s.dlg.LastOutcome().passed);
}

TEST_F(DialogEndToEnd, CurrentAfterTheBoxHasGone) {
  Session s(InstalledBox());
  s.ui.Click(r::kConnectButton)
      .Then([&s](ScriptedBackend& h) {
        s.sim->Kill();
        h.ClearRecords();
      })
      .Click(r::kCurrentButton)
      .Then([](ScriptedBackend& h) {
        EXPECT_EQ(h.MessageBoxTexts(), (std::vector<std::string>{"Communication with ZEV failed!"}));
        EXPECT_EQ(h.MessageBoxes()[0].waitCursorDepth, 0);
        EXPECT_EQ(h.StatusTexts(), (std::vector<std::string>{"Reading current versions, please wait.",
                                                             "Reading current versions failed!"}));
        EXPECT_EQ(h.Text(r::kCurrentFirmwareLabel), "1.01");  // as before
        EXPECT_EQ(h.Text(r::kSerialNumberLabel), "12345678");
      });
  s.Run();
  EXPECT_NE(s.dlg.LastOutcome().resultCode, kOk);
}

TEST_F(DialogEndToEnd, Transmit) {
  struct Case {
    const char* name;
    std::vector<std::string> simArgs;
    bool passed;
  };
  const Case cases[] = {{"passed", {}, true}, {"read-back differs", {"--readback-differs"}, false}};
  for (const Case& c : cases) {
    Session s(InstalledBox(), c.simArgs);
    s.ui.Click(r::kConnectButton).Then(Forget()).Click(r::kTransmitButton).Then([&c](ScriptedBackend& h) {
      if (c.passed) {
        EXPECT_TRUE(h.MessageBoxes().empty()) << c.name;
        EXPECT_EQ(h.StatusTexts(), (std::vector<std::string>{"Writing setup data ....", "Writing setup data passed"}));
      } else {
        ASSERT_EQ(h.MessageBoxes().size(), 1u) << c.name;
        EXPECT_EQ(h.MessageBoxes()[0].text, "Transfer failed!");
        EXPECT_EQ(h.MessageBoxes()[0].caption, "Error");
        EXPECT_EQ(h.MessageBoxes()[0].type, MB_ICONEXCLAMATION);
        EXPECT_EQ(h.MessageBoxes()[0].waitCursorDepth, 0);
        EXPECT_EQ(h.StatusTexts(), (std::vector<std::string>{"Writing setup data ....", "Writing setup data failed!"}));
      }
      EXPECT_EQ(h.WaitCursorDepths(), (std::vector<int>{1, 0})) << c.name;
      EXPECT_FALSE(h.Enabled(r::kConnectButton)) << c.name;
      EXPECT_TRUE(h.Enabled(r::kTransmitButton)) << c.name;
    });
    s.Run();
    EXPECT_EQ(s.dlg.LastOutcome().passed, c.passed) << c.name;
    EXPECT_EQ(s.dlg.LastOutcome().resultCode, c.passed ? kOk : kReadBackDiffers) << c.name;
    Device box = s.StoppedBox();
    Bytes head = {0x02, 0xE5, 0xA7, 0x12, 0x34, 0x56, 0xFF, 0xFF, 192, 168, 1, 10};
    if (c.passed) {
      EXPECT_EQ(FlashBytes(box, 0x1008000, 12), head);
      EXPECT_EQ(FlashBytes(box, 0x1008014, 15), (Bytes{10, 0, 0, 1, 't', 'a', 'r', 'g', 'e', 't', '.', 'c', 'f', 'g', 0}));
    }
  }
}

TEST_F(DialogEndToEnd, TransmitWithAMissingConfigurationFileErasesNothing) {
  Session s(InstalledBox());
  s.dlg.m_HostIp = "255.255.255.255";
  s.dlg.m_ConfigFile = files.File("missing.cfg");
  s.ui.Click(r::kConnectButton).Then(Forget()).Click(r::kTransmitButton).Then([](ScriptedBackend& h) {
    EXPECT_EQ(h.MessageBoxTexts(), (std::vector<std::string>{"Transfer failed!"}));
    EXPECT_EQ(h.StatusTexts().back(), "Writing setup data failed!");
  });
  s.Run();
  EXPECT_EQ(s.dlg.LastOutcome().resultCode, kBadConfigFile);
  EXPECT_TRUE(s.dlg.LastOutcome().fileProblem);
  Device box = s.StoppedBox();
  EXPECT_EQ(FlashBytes(box, 0x1008200, 16), Bytes(16, 0x5A));
  EXPECT_EQ(FlashBytes(box, 0x10C0200, 16), Bytes(16, 0x5A));
}

}  // namespace
}  // namespace zev
