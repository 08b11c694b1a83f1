#pragma once
// The settings of the tool as the profile store keeps them: their keys and
// defaults, the [Ports] map of COM names to devices, and what is refused in
// them. The window and the command line both read and write them here.

#include <memory>
#include <string>
#include <vector>

#include "gui/settings/profile_store.h"
#include "link/port_names.h"

namespace zev {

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

// The platform's store of the tool's settings (the application's title is
// its name); nullptr when there is no place for settings.
std::unique_ptr<ProfileStore> OpenSettingsStore();

// The settings as start-up reads them; every default without a store.
WindowSettings ReadWindowSettings(ProfileStore* store);
// Written back as Ok writes them: one change for all seven, so that a run
// killed while saving cannot leave some values new and some old; the device
// beside them only when there is one to remember or to forget. False when
// the write failed.
bool WriteWindowSettings(ProfileStore* store, const WindowSettings& settings);

// The [Ports] mapping of COM names to devices (empty on Windows, where COM
// names are devices, and without a store).
PortMap ReadPortMap(ProfileStore* store);

// The devices the port list offers after the COM names: those present, and
// the remembered one if it is there but of another kind.
std::vector<std::string> PortDevicesToOffer(const std::string& remembered);

// A [Ports] entry that neither the window nor --port will use, and why.
struct RefusedPortEntry {
  std::string name, device, why;
};
std::vector<RefusedPortEntry> RefusedPortEntries(const std::vector<std::pair<std::string, std::string>>& section);

// Which stored values a front end replaces with its own: those are not
// judged, since they are not used.
struct SettingsOverridden {
  bool speedIndex = false, port = false, ip = false, mask = false, gateway = false, host = false,
       mergeRecords = false, config = false;
};

// Every stored value the window would take in silence or refuse later (a
// speed index that is not a number, an unknown [Ports] name, an address the
// dialog will refuse), one line each, naming the file and the key.
std::vector<std::string> RefusedSettings(ProfileStore& store, const SettingsOverridden& overridden);

// Why the store's last write failed, naming the place and the cause.
std::string WhySettingsCannotBeWritten(const ProfileStore& store);

}  // namespace zev
