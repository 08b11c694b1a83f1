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
#include "link/serial_channel.h"
#include "tests/support/scripted_backend.h"
#include "tests/support/sim_process.h"
#ifdef _WIN32
#include "tests/support/registry.h"
#endif

namespace zev::testing {

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    m_registryRoot = FreshRegistryRoot();
    SetProfileRootForTesting(m_registryRoot);
#else
    SetProfileRootForTesting(m_config.Path());
#endif
    SetMaintenanceDirectory(m_files.Path());
    // The port list offers the devices of a tree of the test's own, never
    // the adapters plugged into the machine that runs it.
    SetDeviceRoot(m_dev.Path());
  }
  void TearDown() override {
    SetMaintenanceDirectory("");
    SetDeviceRoot("");
    SetPortMap({});
    SetProfileRootForTesting("");
#ifdef _WIN32
    DeleteRegistryTree(m_registryRoot);
#endif
  }

  std::string IniPath() const { return m_config.Path() + "/Quorvex/zevlink.ini"; }
  bool IniExists() const { return std::filesystem::exists(IniPath()); }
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
