#pragma once
// The main dialog's commands against the simulated box, shared by the runs
// in-process on virtual time (app/dialog_commands_test.cpp) and the runs
// against zev5-sim on a pseudo-terminal (tests/dialog_e2e_test.cpp): the
// dialog's settings, maintenance files, prepared boxes, and the scripts that
// both run. Header only: it needs the dialog, which the support library does
// not link.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/zevsetup_dlg.h"
#include "firmware/firmware_update.h"
#include "firmware/maintenance_files.h"
#include "loader/version_codes.h"
#include "tests/support/files_environment.h"
#include "gui/framework/framework_state.h"
#include "tests/support/scripted_backend.h"
#include "resources/resource_ids.h"
#include "sim/device.h"
#include "tests/support/files.h"
#include "tests/support/maintenance_files.h"
#include "tests/support/sim_process.h"

namespace zev::testing {

// ---- boxes

// The sectors the Erase command wipes.
inline const std::vector<uint32_t>& ErasedSectors() {
  static const std::vector<uint32_t> sectors = {0x1008000, 0x100C000, 0x1010000, 0x1040000, 0x1080000, 0x10C0000};
  return sectors;
}

// A box that carries firmware 1.01, logic 0.07 (LogicRows(3)) and 16 bytes
// of 0x5A at offset 0x200 of every sector the Erase command wipes.
inline zev5sim::Device InstalledBox() {
  zev5sim::Device d;
  for (uint32_t sector : ErasedSectors()) d.PutFlash(sector + 0x200, std::vector<uint8_t>(16, 0x5A));
  d.PrepareFirmwareValue(0x2965);
  d.PrepareLogicValue(8007);
  const FuseRows rows = LogicRows(3);
  for (int i = 0; i < 134; ++i) d.SetRow(i, rows[static_cast<size_t>(i)]);
  return d;
}

inline std::vector<uint8_t> FlashBytes(const zev5sim::Device& d, uint32_t address, size_t n) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < n; ++i) out.push_back(d.FlashByte(address + static_cast<uint32_t>(i)));
  return out;
}

inline bool RowsAre(const zev5sim::Device& d, const FuseRows& rows) {
  for (int i = 0; i < 134; ++i) {
    if (d.Row(i) != rows[static_cast<size_t>(i)]) return false;
  }
  return true;
}

// ---- the dialog

// Valid settings: COM1 at 115200 and an address set that UpdateData takes.
inline void FillDialog(CZevsetupDlg& dlg) {
  dlg.m_PortIndex = 0;
  dlg.m_SpeedIndex = 4;
  dlg.m_IpAddress = "192.168.1.10";
  dlg.m_SubnetMask = "255.255.255.0";
  dlg.m_Gateway = "192.168.1.1";
  dlg.m_HostIp = "10.0.0.1";
  dlg.m_ConfigFile = "target.cfg";
}

// Runs the script queued on `ui`; the dialog is cancelled when it ends.
inline void RunDialog(CZevsetupDlg& dlg, ScriptedBackend& ui) {
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_TRUE(ui.ScriptErrors().empty()) << ui.ScriptErrors().front();
}

// A script step: what was shown so far is forgotten.
inline auto Forget() {
  return [](ScriptedBackend& h) { h.ClearRecords(); };
}

inline bool Contains(const std::vector<std::string>& texts, const std::string& text) {
  for (const auto& t : texts) {
    if (t == text) return true;
  }
  return false;
}

inline size_t CountPrefix(const std::vector<std::string>& texts, const std::string& prefix) {
  size_t n = 0;
  for (const auto& t : texts) n += t.rfind(prefix, 0) == 0;
  return n;
}

// A maintenance directory of the test's own, and a new firmware run.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override { SetFilesEnvironment(files.Path()); }
  void TearDown() override { SetFilesEnvironment(""); }

  // Firmware 1.02 and logic 0.08 as the newest files, 1.01 and 0.07 beside them.
  void AddNewestFiles() {
    WriteFile(files.File("ZVFWIMG5.101"), ImageText(ImageRecords(101)));
    WriteFile(files.File("ZVFWIMG5.102"), ImageText(ImageRecords(102)));
    WriteFile(files.File("ZVLOGIC0.007"), JedecText(LogicRows(3)));
    WriteFile(files.File("ZVLOGIC0.008"), JedecText(LogicRows(1)));
  }

  TempDir files;
};

// ---- scripts run both in-process and on the real wire

// Connect, Update and Current on a fresh box, with AddNewestFiles' files.
inline void QueueConnectUpdateAndCurrent(ScriptedBackend& ui) {
  namespace r = res;
  ui.Click(r::kConnectButton)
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
}

// What that script leaves in the dialog and in the box.
inline void ExpectUpdatedFreshBox(const CZevsetupDlg& dlg, const zev5sim::Device& box) {
  EXPECT_TRUE(dlg.LastOutcome().passed);
  EXPECT_EQ(dlg.GetTargetIdentity().firmwareVersion, 102);
  EXPECT_EQ(dlg.GetMacText(), "02E5A7123456");
  for (const auto& rec : ImageRecords(102)) {
    // Padded to a multiple of four with 0xFF, and nothing beyond.
    std::vector<uint8_t> expected = rec.data;
    while (expected.size() % 4 != 0) expected.push_back(0xFF);
    expected.insert(expected.end(), 4, 0xFF);
    EXPECT_EQ(FlashBytes(box, rec.address, expected.size()), expected) << std::hex << rec.address;
  }
  EXPECT_EQ(FlashBytes(box, 0x1040000, 4), (std::vector<uint8_t>{0xAA, 0x55, 0x55, 0xAA}));
  EXPECT_TRUE(RowsAre(box, LogicRows(1)));
  EXPECT_EQ(box.Ues(), zev5sim::Device::UesBitsOf("K4702D8008"));
  EXPECT_FALSE(box.IspMode());
}

// Connect to InstalledBox(), then the adapter is pulled out (`pullCable`)
// and Current fails without forgetting what Connect had read, its message
// saying that the connection was lost.
inline void QueueCurrentAfterTheBoxHasGone(ScriptedBackend& ui, std::function<void()> pullCable) {
  namespace r = res;
  ui.Click(r::kConnectButton)
      .Then([pullCable](ScriptedBackend& h) {
        pullCable();
        h.ClearRecords();
      })
      .Click(r::kCurrentButton)
      .Then([](ScriptedBackend& h) {
        ASSERT_EQ(h.MessageBoxTexts().size(), 1u);
        const std::string shown = h.MessageBoxTexts()[0];
        EXPECT_EQ(shown.rfind("Communication with ZEV failed!\n\nThe connection to the box was lost: ", 0), 0u) << shown;
        EXPECT_NE(shown.find(": the device was removed"), std::string::npos) << shown;
        const std::string state = "\n\nBox state: the box was not changed.";
        EXPECT_EQ(shown.substr(shown.size() - std::min(shown.size(), state.size())), state) << shown;
        EXPECT_EQ(h.MessageBoxes()[0].waitCursorDepth, 0);
        EXPECT_EQ(h.StatusTexts(), (std::vector<std::string>{"Reading current versions, please wait.",
                                                             "Reading current versions failed!"}));
        EXPECT_EQ(h.Text(r::kCurrentFirmwareLabel), "1.01");  // as before
        EXPECT_EQ(h.Text(r::kSerialNumberLabel), "12345678");
      });
}

}  // namespace zev::testing
