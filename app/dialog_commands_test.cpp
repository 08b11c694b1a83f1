// The main dialog's commands, clicked on the headless backend, against the
// simulated box in-process on virtual time: a box that keeps silent through
// ten Connect attempts costs milliseconds, not half a minute. What the box
// holds afterwards is read straight from its device model. A few of these
// runs go over the real wire against zev5-sim in tests/dialog_e2e_test.cpp.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/zevsetup_dlg.h"
#include "firmware/firmware_update.h"
#include "gui/framework/framework_state.h"
#include "tests/support/scripted_backend.h"
#include "link/loader_link.h"
#include "loader/box_session.h"
#include "link/result_codes.h"
#include "resources/resource_ids.h"
#include "sim/device.h"
#include "sim/options.h"
#include "tests/support/dialog_fixture.h"
#include "tests/support/files.h"
#include "tests/support/maintenance_files.h"
#include "tests/support/sim_channel.h"

namespace zev::testing {
namespace {

namespace r = res;
using zev5sim::Device;
using Bytes = std::vector<uint8_t>;

std::vector<std::string> AtFullSpeed(std::vector<std::string> simArgs) {
  simArgs.insert(simArgs.begin(), {"--speed", "115200"});
  return simArgs;
}

// One life of the dialog against one simulated box.
class Session {
 public:
  explicit Session(const Device& start, std::vector<std::string> simArgs = {})
      : box(AtFullSpeed(std::move(simArgs))) {
    EXPECT_TRUE(box.Started()) << box.Error();
    // As zev5-sim takes a state file: the box as it was, then what the
    // options say of it (device type, busy answers, faults).
    box.Box() = start;
    zev5sim::PrepareDevice(box.Options(), box.Box());
    FillDialog(dlg);
  }

  void Run() { RunDialog(dlg, ui); }

  SimChannel box;
  BoxSession session{box};
  ScriptedBackend ui;
  ScopedDialogBackend use{ui};
  CZevsetupDlg dlg{session};
};

using DialogCommands = DialogTest;

TEST_F(DialogCommands, ConnectUpdateAndCurrentOnAFreshBox) {
  AddNewestFiles();
  Session s{Device()};
  QueueConnectUpdateAndCurrent(s.ui);
  s.Run();
  ExpectUpdatedFreshBox(s.dlg, s.box.Box());
}

TEST_F(DialogCommands, UpdateRunsOnlyTheStepWhoseVersionDiffers) {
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
    EXPECT_EQ(s.box.RequestsWithCode('i') > 0, c.logicStep) << c.name;  // ISP mode is not switched without a logic step
    EXPECT_EQ(s.box.RequestsWithCode('g') > 0, c.firmwareStep) << c.name;
    EXPECT_EQ(RowsAre(s.box.Box(), LogicRows(1)), c.logicStep) << c.name;
    EXPECT_EQ(FlashBytes(s.box.Box(), 0x1080000, 4) == PatternBytes(104, 4), c.firmwareStep) << c.name;
  }
}

// Maintenance files split over two folders: Update is not offered, and the
// message box says why once, also after an Erase that would offer it.
TEST_F(DialogCommands, MaintenanceFilesSplitOverTwoFoldersKeepUpdateDisabled) {
  AddNewestFiles();
  Session s{Device()};
  const std::string why = "/home/u/.local/share/zevlink holds logic files (ZVLOGIC0.nnn) but no firmware images";
  s.ui.Then([&](ScriptedBackend&) { s.dlg.m_FilesRefusal = why; })
      .Click(r::kConnectButton)
      .Then([&](ScriptedBackend& h) {
        EXPECT_FALSE(h.Enabled(r::kUpdateButton));
        ASSERT_EQ(h.MessageBoxes().size(), 1u);
        EXPECT_EQ(h.MessageBoxes()[0].text, why);
        EXPECT_EQ(h.MessageBoxes()[0].caption, "zevlink");
      })
      .Then(Forget())
      .Then([](ScriptedBackend& h) { h.Answer(IDYES); })
      .Click(r::kEraseButton)
      .Then([&](ScriptedBackend& h) {
    EXPECT_FALSE(h.Enabled(r::kUpdateButton)) << "not after an erase either";
    ASSERT_EQ(h.MessageBoxes().size(), 1u) << "only the erase question";
    EXPECT_EQ(h.MessageBoxes()[0].text, "Erase Flash and EPLD?");
  });
  s.Run();
  EXPECT_EQ(s.box.RequestsWithCode('h'), 0) << "nothing programmed";
}

TEST_F(DialogCommands, EraseThenUpdateAgain) {
  // The box is up to date with these.
  WriteFile(files.File("ZVFWIMG5.101"), ImageText(ImageRecords(101)));
  WriteFile(files.File("ZVLOGIC0.007"), JedecText(LogicRows(3)));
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
      .Then([&s](ScriptedBackend& h) {
        EXPECT_EQ(h.StatusTexts(), (std::vector<std::string>{"Erasing Flash and EPLD ...", "Logic: Erasing ...",
                                                             "Erasing all flash sectors ...",
                                                             "Erasing Flash and EPLD passed!"}));
        EXPECT_EQ(h.MessageBoxes().size(), 1u);  // the question only
        EXPECT_EQ(h.Text(r::kCurrentFirmwareLabel), "unkown");
        EXPECT_EQ(h.Text(r::kCurrentLogicLabel), "unkown");
        EXPECT_EQ(h.Text(r::kLoaderLabel), "0.05");
        EXPECT_EQ(h.Text(r::kMacLabel), "02E5A7123456");
        EXPECT_TRUE(h.Enabled(r::kUpdateButton));
        // The box is blank now: every sector and the logic device.
        EXPECT_EQ(s.dlg.m_CurrentFirmware, 0);
        EXPECT_EQ(s.dlg.m_CurrentLogic, 0);
        for (uint32_t sector : ErasedSectors()) {
          EXPECT_EQ(FlashBytes(s.box.Box(), sector + 0x200, 16), Bytes(16, 0xFF)) << std::hex << sector;
        }
        EXPECT_EQ(s.box.Box().Row(0), std::string(240, '1'));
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
  EXPECT_EQ(s.box.RequestsWithCode('p'), 2);  // the logic device was erased by Erase and by Update
  const Device& box = s.box.Box();
  // Erased sectors stay erased where the image does not reach; the image is back.
  for (uint32_t sector : ErasedSectors()) {
    EXPECT_EQ(FlashBytes(box, sector + 0x200, 16), Bytes(16, 0xFF)) << std::hex << sector;
  }
  EXPECT_EQ(FlashBytes(box, 0x1040000, 6), (Bytes{0xAA, 0x55, 0x55, 0xAA, 0x29, 101}));
  EXPECT_TRUE(RowsAre(box, LogicRows(3)));
  EXPECT_EQ(box.Ues(), Device::UesBitsOf("K4702D8007"));
}

TEST_F(DialogCommands, EraseWithAWrongLogicDeviceStillErasesTheFlash) {
  AddNewestFiles();
  Session s(InstalledBox(), {"--device-id", "5"});
  s.ui.Click(r::kConnectButton)
      .Then([](ScriptedBackend& h) {
        h.ClearRecords();
        h.Answer(IDYES);
      })
      .Click(r::kEraseButton)
      .Then([](ScriptedBackend& h) {
        EXPECT_EQ(h.MessageBoxTexts(),
                  (std::vector<std::string>{"Erase Flash and EPLD?", "Logic: Unknown ispLSI device type!"}));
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
  EXPECT_EQ(s.box.RequestsWithCode('p'), 0);  // the logic device was not erased...
  EXPECT_EQ(s.box.RequestsWithCode('i'), 2);  // ...but ISP mode was entered and left
  const Device& box = s.box.Box();
  EXPECT_TRUE(RowsAre(box, LogicRows(3)));
  EXPECT_FALSE(box.IspMode());
  for (uint32_t sector : ErasedSectors()) {
    EXPECT_EQ(FlashBytes(box, sector + 0x200, 16), Bytes(16, 0xFF)) << std::hex << sector;
  }
}

TEST_F(DialogCommands, LogicFileFollowsTheSerialNumber) {
  // ZVLOGIC1 carries other fuses than ZVLOGIC0 of the same version.
  WriteFile(files.File("ZVLOGIC0.008"), JedecText(LogicRows(1)));
  WriteFile(files.File("ZVLOGIC1.008"), JedecText(LogicRows(2)));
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
    EXPECT_TRUE(RowsAre(s.box.Box(), LogicRows(c.fuseSeed))) << c.serial;
  }
}

TEST_F(DialogCommands, UpdateFailures) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> files;
    std::vector<std::string> simArgs;
    std::vector<std::string> boxes;      // message boxes shown by Update
    std::vector<std::string> lastTexts;  // the StatusLine's last texts, in order
    int resultCode;
    bool fileProblem;
    std::function<void(const Device&)> check;
  };
  auto goodFiles = [](const TempDir& d) {
    WriteFile(d.File("ZVFWIMG5.102"), ImageText(ImageRecords(102)));
    WriteFile(d.File("ZVLOGIC0.008"), JedecText(LogicRows(1)));
  };
  auto untouched = [](const Device& box) {
    EXPECT_EQ(FlashBytes(box, 0x1040000, 6), (Bytes{0xAA, 0x55, 0x55, 0xAA, 0x29, 0x65}));
    for (uint32_t sector : {0x1040000u, 0x1080000u, 0x10C0000u}) {
      EXPECT_EQ(FlashBytes(box, sector + 0x200, 16), Bytes(16, 0x5A)) << std::hex << sector;
    }
    EXPECT_TRUE(RowsAre(box, LogicRows(3)));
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
       [](const TempDir& d) { WriteFile(d.File("ZVLOGIC0.008"), JedecText(LogicRows(1))); },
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
         EXPECT_TRUE(RowsAre(box, LogicRows(3)));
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
      {"logic file with a short row",
       [&](const TempDir& d) {
         goodFiles(d);
         FuseRows rows = LogicRows(1);
         rows[5].pop_back();  // its last line has 59 fuses
         WriteFile(d.File("ZVLOGIC0.008"), JedecText(rows));
       },
       {},
       {"Illegal JEDEC file format!"},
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
    TempDir dir;
    c.files(dir);
    SetFilesEnvironment(dir.Path());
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
          // Plain notices under the program's name, never the transfer
          // error's exclamation.
          for (const auto& box : h.MessageBoxes()) {
            EXPECT_EQ(box.caption, "zevlink") << c.name << ": " << box.text;
            EXPECT_EQ(box.type, MB_OK) << c.name << ": " << box.text;
          }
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
    EXPECT_EQ(s.dlg.LastOutcome().failure.code, c.resultCode) << c.name;
    EXPECT_EQ(s.dlg.LastOutcome().failure.fileProblem, c.fileProblem) << c.name;
    EXPECT_EQ(s.dlg.m_CurrentFirmware, 0) << c.name;
    EXPECT_EQ(s.dlg.m_CurrentLogic, 0) << c.name;
    // After a logic failure ISP mode is left all the same; without a logic
    // step it is never switched.
    const bool logicTried = c.boxes[0] != "Firmware update failed!";
    EXPECT_EQ(s.box.RequestsWithCode('i'), logicTried ? 1 : 0) << c.name;
    EXPECT_FALSE(s.box.Box().IspMode()) << c.name;
    if (c.check) c.check(s.box.Box());
  }
}

TEST_F(DialogCommands, LogicRowThatFailsStopsProgramming) {
  WriteFile(files.File("ZVLOGIC0.008"), JedecText(LogicRows(1)));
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
  EXPECT_EQ(s.box.RequestsWithCode('l'), 41 + 2);  // rows 0 to 40, row 40 three times
  EXPECT_EQ(s.box.RequestsWithCode('n'), 0);       // no signature
  const Device& box = s.box.Box();
  EXPECT_EQ(box.Row(39), LogicRows(1)[39]);
  EXPECT_EQ(box.Row(41), std::string(240, '1'));
  EXPECT_EQ(box.Ues(), std::string(120, '1'));
  EXPECT_FALSE(box.IspMode());
}

TEST_F(DialogCommands, ALogicDeviceThatDoesNotVerifyIsNotSignedAndIsOfferedAgain) {
  struct Case {
    const char* name;
    std::vector<std::string> simArgs;
    const char* box;
    ResultCode code;
    Step step;
    int signatureWrites;  // retries included
    // The box does not claim the new version, so Update is offered again.
    // A signature that was written but read back wrong is on the box all
    // the same: only the failure says that something is amiss.
    bool unclaimed;
  };
  const Case cases[] = {
      {"a row reads back wrong", {"--bad-row", "50"}, "Logic: Fuse map programmed verification failed!",
       kLogicVerifyFailed, Step::kLogicVerify, 0, true},
      {"the signature cannot be written", {"--silent-command", "n"}, "Communication with ZEV failed!",
       kLogicProgramFailed, Step::kLogicProgram, 3, true},
      {"the signature reads back wrong", {"--bad-ues"}, "Logic: UES verify failed!", kLogicVerifyFailed,
       Step::kLogicVerify, 1, false},
  };
  WriteFile(files.File("ZVLOGIC0.008"), JedecText(LogicRows(1)));
  for (const Case& c : cases) {
    Device start;  // no firmware, and no firmware file: Update has only the logic to do
    start.PrepareLogicValue(8007);
    Session s(start, c.simArgs);
    s.ui.Click(r::kConnectButton)
        .Then(Forget())
        .Click(r::kUpdateButton)
        .Then([&](ScriptedBackend& h) {
          EXPECT_EQ(h.MessageBoxTexts(), (std::vector<std::string>{c.box})) << c.name;
          EXPECT_EQ(h.StatusTexts().back(), "Updating firmware and logic failed!") << c.name;
          EXPECT_EQ(CountPrefix(h.StatusTexts(), "Logic: Programming ... ( "), 134u) << c.name;
          EXPECT_EQ(s.dlg.LastOutcome().failure.code, c.code) << c.name;
          EXPECT_EQ(s.dlg.LastOutcome().failure.step, c.step) << c.name;
          EXPECT_EQ(s.box.RequestsWithCode('n'), c.signatureWrites) << c.name;
          EXPECT_EQ(s.box.Box().StoredLogicValue() != 8008, c.unclaimed) << c.name;
          // The box is mended; what it says of itself decides what Update does.
          s.box.Box().Faults() = {};
        })
        .Then(Forget())
        .Click(r::kCurrentButton)
        .Then([&](ScriptedBackend& h) {
          EXPECT_EQ(h.Text(r::kCurrentLogicLabel) != "0.08", c.unclaimed) << c.name;
          EXPECT_EQ(h.Enabled(r::kUpdateButton), c.unclaimed) << c.name;
        });
    // Otherwise there is nothing to do: the button is disabled.
    if (c.unclaimed) {
      s.ui.Then(Forget()).Click(r::kUpdateButton).Then([&](ScriptedBackend& h) {
        EXPECT_TRUE(h.MessageBoxes().empty()) << c.name;
        EXPECT_EQ(CountPrefix(h.StatusTexts(), "Logic: Programming ... ( "), 134u) << c.name << ": programmed again";
        EXPECT_EQ(h.StatusTexts().back(), "Updating firmware and logic passed!") << c.name;
        EXPECT_EQ(h.Text(r::kCurrentLogicLabel), "0.08") << c.name;
      });
    }
    s.Run();
    EXPECT_EQ(s.box.Box().StoredLogicValue(), 8008) << c.name;
    EXPECT_TRUE(RowsAre(s.box.Box(), LogicRows(1))) << c.name;
  }
}

TEST_F(DialogCommands, ConnectRefused) {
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
    size_t attempts;
  };
  const Case cases[] = {
      // The identity read "passes" with versions 0 and the serial number kept.
      {"16-byte Identify", {"--identify-length", "16"}, "There is no ZEV5 connected!", 1, "", "02E5A7", 1, 1},
      {"loader version 0", {"--loader-version", "0"}, "There is no ZEV5 connected!", 1, "12345678", "02E5A7123456", 1,
       1},
      // Never identified, so there is no MAC text to derive.
      {"silent box", {"--silent"}, "Cannot connect to ZEV loader!", 0, "", "", 2 * 10, 10},
  };
  for (const Case& c : cases) {
    Session s{Device(), c.simArgs};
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
    EXPECT_FALSE(s.box.IsOpen()) << c.name;
    EXPECT_EQ(s.box.opened.size(), c.attempts) << c.name;  // every attempt opens the port anew
    EXPECT_EQ(s.box.RequestsWithCode('r'), c.statusProbes) << c.name;
    EXPECT_EQ(s.box.RequestsWithCode(0x01), c.hellos) << c.name;
    EXPECT_EQ(s.dlg.m_MacText, c.mac) << c.name;
  }
}

TEST_F(DialogCommands, ConnectGivesASilentBoxTenFullAttempts) {
  Session s{Device(), {"--silent"}};
  s.ui.Click(r::kConnectButton);
  s.Run();
  EXPECT_EQ(s.dlg.LastOutcome().failure.code, kNoAnswer);
  EXPECT_EQ(s.dlg.LastOutcome().failure.step, Step::kNegotiation);
  // Each attempt probes the asked speed and then every speed of the table,
  // each probe a 300 ms pause and 200 ms of waiting for the Hello's answer.
  EXPECT_GE(s.box.ElapsedMs(), 10u * 6u * 500u);
}

TEST_F(DialogCommands, ConnectWithoutAPortTriesTenTimes) {
  Session s{Device()};
  const std::string complaint = "COM1 (/dev/ttyS0): no such device";
  s.box.RefuseOpen(complaint);
  s.dlg.m_IpAddress = "10.1.1.1";
  s.ui.Click(r::kConnectButton).Then([&complaint](ScriptedBackend& h) {
    // The original text, and below it the port's own complaint.
    EXPECT_EQ(h.MessageBoxTexts(), (std::vector<std::string>{"Cannot connect to ZEV loader!\n\n" + complaint}));
    EXPECT_EQ(h.StatusTexts().back(), "Connecting to ZEV loader failed!");
    EXPECT_TRUE(h.Enabled(r::kConnectButton));
  });
  s.Run();
  EXPECT_EQ(s.box.opened, std::vector<std::string>(10, "\\\\.\\COM1"));
  EXPECT_EQ(s.dlg.LastOutcome().failure.code, kPortError);
  EXPECT_EQ(s.dlg.LastOutcome().failure.step, Step::kOpenPort);
  EXPECT_EQ(s.dlg.LastOutcome().failure.detail, complaint);
  EXPECT_EQ(s.dlg.LastOutcome().failure.osError, 19) << "the system's number behind the words";
}

TEST_F(DialogCommands, ConnectSucceedsAfterThreeBusyAttempts) {
  Session s{Device(), {"--busy", "3"}};
  s.ui.Click(r::kConnectButton).Then([](ScriptedBackend& h) {
    EXPECT_TRUE(h.MessageBoxes().empty());
    EXPECT_EQ(h.StatusTexts().back(), "Connecting to ZEV Loader passed!");
    EXPECT_FALSE(h.Enabled(r::kConnectButton));
  });
  s.Run();
  // Each attempt opened the link anew (a Hello each) and was turned away at
  // the status probe; only the fourth went on to Identify.
  EXPECT_EQ(s.box.opened.size(), 4u);
  EXPECT_EQ(s.box.RequestsWithCode(0x01), 4);
  EXPECT_EQ(s.box.RequestsWithCode('r'), 4);
  EXPECT_EQ(s.box.RequestsWithCode('d'), 1);
  EXPECT_TRUE(s.dlg.LastOutcome().passed);
  // A busy box is given a second after each of its answers.
  EXPECT_GE(s.box.ElapsedMs(), 3u * 1000u);
}

TEST_F(DialogCommands, CurrentAfterTheBoxHasGone) {
  Session s(InstalledBox());
  QueueCurrentAfterTheBoxHasGone(s.ui, [&s] { s.box.Vanish(); });
  // Only Connect is offered then; with the adapter back it connects again.
  s.ui.Then([&s](ScriptedBackend& h) {
        ASSERT_TRUE(h.Enabled(r::kConnectButton));
        for (int button : {r::kCurrentButton, r::kUpdateButton, r::kEraseButton, r::kTransmitButton}) {
          EXPECT_FALSE(h.Enabled(button)) << button;
        }
        s.box.Replug();
        h.ClearRecords();
      })
      .Click(r::kConnectButton)
      .Then([](ScriptedBackend& h) {
        ASSERT_FALSE(h.StatusTexts().empty());
        EXPECT_EQ(h.StatusTexts().back(), "Connecting to ZEV Loader passed!");
        EXPECT_TRUE(h.MessageBoxes().empty());
        EXPECT_TRUE(h.Enabled(r::kCurrentButton));
      });
  s.Run();
  EXPECT_TRUE(s.dlg.LastOutcome().passed);
}

// An adapter pulled out part-way: the message of the loss comes once the
// command has ended, with what the box may hold now below it.
TEST_F(DialogCommands, ALostConnectionSaysWhatTheBoxMayHold) {
  struct Case {
    const char* name;
    std::vector<std::string> simArgs;
    int button;
    std::string notice;  // the command's own words above the loss, if any
    std::string state;
    std::string lastStatus;
  };
  const Case cases[] = {
      {"update, erasing a firmware sector", {"--work-ms", "g:2000"}, r::kUpdateButton, "Firmware update failed!\n\n",
       "firmware erased: run update again", "Updating firmware and logic failed!"},
      {"erase, the flash sectors", {"--work-ms", "g:2000"}, r::kEraseButton, "",
       "partly erased: run erase or update again", "Erasing Flash and EPLD failed!"},
      {"transmit, the setup", {"--work-ms", "h:2000"}, r::kTransmitButton, "Transfer failed!\n\n",
       "setup partly written: run transmit again", "Writing setup data failed!"},
  };
  for (const Case& c : cases) {
    WriteFile(files.File("ZVFWIMG5.102"), ImageText(ImageRecords(102)));
    WriteFile(files.File("ZVLOGIC0.008"), JedecText(LogicRows(1)));
    Session s(InstalledBox(), c.simArgs);
    s.ui.Click(r::kConnectButton)
        .Then([&s, &c](ScriptedBackend& h) {
          h.ClearRecords();
          if (c.button == r::kEraseButton) h.Answer(IDYES);
          s.box.VanishAt(s.box.ElapsedMs() + 500);
        })
        .Click(c.button)
        .Then([&c](ScriptedBackend& h) {
          std::vector<std::string> texts = h.MessageBoxTexts();
          if (c.button == r::kEraseButton && !texts.empty()) texts.erase(texts.begin());  // the question
          ASSERT_EQ(texts.size(), 1u) << c.name;
          const std::string lost = "The connection to the box was lost: SIM: the device was removed";
          EXPECT_EQ(texts[0].rfind(c.notice + lost, 0), 0u) << c.name << ": " << texts[0];
          const std::string tail = ".\n\nBox state: " + c.state + ".";
          ASSERT_GE(texts[0].size(), tail.size()) << c.name;
          EXPECT_EQ(texts[0].substr(texts[0].size() - tail.size()), tail) << c.name << ": " << texts[0];
          EXPECT_EQ(h.MessageBoxes().back().waitCursorDepth, 0) << c.name;
          ASSERT_FALSE(h.StatusTexts().empty()) << c.name;
          EXPECT_EQ(h.StatusTexts().back(), c.lastStatus) << c.name;
          EXPECT_TRUE(h.Enabled(r::kConnectButton)) << c.name;
        });
    s.Run();
    EXPECT_EQ(s.dlg.LastOutcome().failure.code, kConnectionLost) << c.name;
  }
}

TEST_F(DialogCommands, Transmit) {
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
    EXPECT_EQ(s.dlg.LastOutcome().failure.code, c.passed ? kOk : kReadBackDiffers) << c.name;
    if (c.passed) {
      const Bytes head = {0x02, 0xE5, 0xA7, 0x12, 0x34, 0x56, 0xFF, 0xFF, 192, 168, 1, 10};
      EXPECT_EQ(FlashBytes(s.box.Box(), 0x1008000, 12), head);
      EXPECT_EQ(FlashBytes(s.box.Box(), 0x1008014, 15),
                (Bytes{10, 0, 0, 1, 't', 'a', 'r', 'g', 'e', 't', '.', 'c', 'f', 'g', 0}));
    }
  }
}

TEST_F(DialogCommands, TransmitWithAMissingConfigurationFileErasesNothing) {
  Session s(InstalledBox());
  s.dlg.m_HostIp = "255.255.255.255";
  s.dlg.m_ConfigFile = files.File("missing.cfg");
  s.ui.Click(r::kConnectButton).Then(Forget()).Click(r::kTransmitButton).Then([](ScriptedBackend& h) {
    EXPECT_EQ(h.MessageBoxTexts(), (std::vector<std::string>{"Transfer failed!"}));
    EXPECT_EQ(h.StatusTexts().back(), "Writing setup data failed!");
  });
  s.Run();
  EXPECT_EQ(s.dlg.LastOutcome().failure.code, kBadConfigFile);
  EXPECT_TRUE(s.dlg.LastOutcome().failure.fileProblem);
  EXPECT_EQ(FlashBytes(s.box.Box(), 0x1008200, 16), Bytes(16, 0x5A));
  EXPECT_EQ(FlashBytes(s.box.Box(), 0x10C0200, 16), Bytes(16, 0x5A));
}

}  // namespace
}  // namespace zev::testing
