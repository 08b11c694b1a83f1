#pragma once
// Runs the application on the headless backend with its settings and its
// maintenance files in temporary directories (never the user's own).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/zevsetup_app.h"
#include "firmware/maintenance_files.h"
#include "gui/framework/framework_state.h"
#include "gui/settings/profile_store.h"
#include "gui/settings/profile_store_testing.h"
#include "link/port_names_testing.h"
#include "link/serial_channel.h"
#include "resources/resource_ids.h"
#include "tests/support/files_environment.h"
#include "tests/support/scripted_backend.h"
#include "tests/support/sim_process.h"
#ifdef _WIN32
#include "tests/support/registry.h"
#endif

namespace zev::testing {

// The seven settings as the main dialog shows them and Ok stores them.
struct DialogSettings {
  int port = 0;  // list indexes
  int speed = 0;
  std::string ipAddress;
  std::string subnetMask;
  std::string gateway;
  std::string hostIp;
  std::string configFile;
};

// Enters `s` into the main dialog's fields, as a user would.
inline ScriptedBackend& EnterSettings(ScriptedBackend& ui, const DialogSettings& s) {
  return ui.Choose(res::kPortList, s.port)
      .Choose(res::kSpeedList, s.speed)
      .Type(res::kIpAddressEdit, s.ipAddress)
      .Type(res::kSubnetMaskEdit, s.subnetMask)
      .Type(res::kGatewayEdit, s.gateway)
      .Type(res::kHostIpEdit, s.hostIp)
      .Type(res::kConfigFileEdit, s.configFile);
}

// The main dialog's fields show `s`.
inline void ExpectShown(const ScriptedBackend& h, const DialogSettings& s) {
  EXPECT_EQ(h.Selection(res::kPortList), s.port) << "port";
  EXPECT_EQ(h.Selection(res::kSpeedList), s.speed) << "speed";
  EXPECT_EQ(h.Text(res::kIpAddressEdit), s.ipAddress) << "IP address";
  EXPECT_EQ(h.Text(res::kSubnetMaskEdit), s.subnetMask) << "subnet mask";
  EXPECT_EQ(h.Text(res::kGatewayEdit), s.gateway) << "gateway";
  EXPECT_EQ(h.Text(res::kHostIpEdit), s.hostIp) << "host IP";
  EXPECT_EQ(h.Text(res::kConfigFileEdit), s.configFile) << "configuration file";
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    m_registryRoot = FreshRegistryRoot();
    SetProfileRootForTesting(m_registryRoot);
#else
    SetProfileRootForTesting(m_config.Path());
#endif
    SetFilesEnvironment(m_files.Path());
    // The port list offers the devices of a tree of the test's own, never
    // the adapters plugged into the machine that runs it.
    SetDeviceRoot(m_dev.Path());
  }
  void TearDown() override {
    SetFilesEnvironment("");
    SetDeviceRoot("");
    SetProfileRootForTesting("");
#ifdef _WIN32
    DeleteRegistryTree(m_registryRoot);
#endif
  }

  std::string IniPath() const { return m_config.Path() + "/Quorvex/zevlink.ini"; }
  bool IniExists() const { return std::filesystem::exists(IniPath()); }
  // Whether anything of the application's is stored: the settings file, or
  // its key in the registry.
  bool SettingsStored() const {
#ifdef _WIN32
    return RegistryKeyExists(m_registryRoot + "\\Quorvex");
#else
    return IniExists();
#endif
  }
  // The stored settings as INI text; on Windows the registry's values in
  // the same form.
  std::string ReadIni() const {
#ifdef _WIN32
    return RegistryTreeAsIni(m_registryRoot + "\\Quorvex\\zevlink");
#else
    std::ifstream in(IniPath(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
#endif
  }
  void WriteIni(const std::string& content) const {
    std::filesystem::create_directories(m_config.Path() + "/Quorvex");
    std::ofstream(IniPath(), std::ios::binary) << content;
  }
  void AddMaintenanceFile(const std::string& name) const { std::ofstream(m_files.File(name)) << "x\n"; }

  // Runs the whole program once; the dialog's result. Whether its settings
  // could not be saved is left in m_settingsWriteFailed.
  int RunApp() {
    CZevsetupApp app;
    EXPECT_FALSE(app.InitInstance());
    EXPECT_TRUE(ui.ScriptErrors().empty()) << ui.ScriptErrors().front();
    m_settingsWriteFailed = app.SettingsWriteFailed();
    return app.LastDialogResult();
  }

  ScriptedBackend ui;
  ScopedDialogBackend m_installed{ui};
  TempDir m_config;
  TempDir m_files;
  TempDir m_dev;
  bool m_settingsWriteFailed = false;
  std::string m_registryRoot;  // Windows: the settings' key of this test
};

}  // namespace zev::testing
