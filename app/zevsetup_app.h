#pragma once
// The application object: restores the seven settings (and reads the
// MergeRecords choice and the remembered port device), runs the main
// dialog, saves the seven settings (and the port device) when it was closed
// with OK.

#include <string>
#include <vector>

#include "gui/framework/win_app.h"
#include "link/port_names.h"
#include "loader/box_session.h"

// The settings' company key, under which every value of the tool lives.
constexpr const char* kCompanyKey = "Quorvex";
// Section of the settings that holds the seven values.
constexpr const char* kSettingsSection = "ZEV5 ARM11";
// In the same section, read at start-up but never written: 1 makes Update
// program contiguous firmware records in blocks.
constexpr const char* kMergeRecordsEntry = "MergeRecords";
// In the same section: the serial device chosen instead of a COM name
// ("/dev/ttyUSB0"); empty or absent when a COM name is the choice. The
// "ComPort" index keeps the last COM choice meanwhile.
constexpr const char* kPortDeviceEntry = "PortDevice";
// Section that maps COM names to devices on systems without COM ports.
constexpr const char* kPortsSection = "Ports";

// The window's settings as stored: the seven values, the port device and the
// MergeRecords choice, and the devices the port list offers.
struct WindowSettings {
  int speedIndex = 0;
  int portIndex = 0;
  // The devices the port list offers after the COM names.
  std::vector<std::string> portDevices;
  // The device chosen instead of a COM name ("" for a COM choice), and the
  // one stored, which may be absent now.
  std::string portDevice;
  std::string storedDevice;
  std::string ip, mask, gateway, host, configFile;
  bool mergeRecords = false;
};

class CZevsetupApp : public CWinApp {
 public:
  CZevsetupApp() : CWinApp(nullptr) {}

  bool InitInstance() override;
  bool OnAppCommand(int commandId) override;

  // How the last run of the main dialog ended (IDOK, IDCANCEL, -1).
  int LastDialogResult() const { return m_lastResult; }
  // True when the last run ended with OK but its settings could not be
  // written; the window says nothing about that.
  bool SettingsWriteFailed() const { return m_settingsWriteFailed; }

  // The [Ports] mapping of COM names to devices in the settings, as start-up
  // installs it (empty on Windows, where COM names are devices).
  zev::PortMap ReadPortMap();

  // The devices the port list offers after the COM names: those present,
  // and the remembered one if it is there but of another kind.
  static std::vector<std::string> PortDevicesToOffer(const std::string& remembered);

  // The settings as start-up reads them (the registry key must be set), and
  // written back as Ok writes them: one change for all seven, so that a run
  // killed while saving cannot leave some values new and some old; the
  // device beside them only when there is one to remember or to forget.
  // False when the write failed.
  WindowSettings ReadWindowSettings();
  bool WriteWindowSettings(const WindowSettings& settings);

  // The dialog runs on `session` (kept by the caller) instead of one of its
  // own on the system's ports.
  void UseSession(zev::BoxSession* session) { m_session = session; }

 private:
  zev::BoxSession* m_session = nullptr;
  int m_lastResult = 0;
  bool m_settingsWriteFailed = false;
};
