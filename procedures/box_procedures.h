#pragma once
// The commands on one box, without a window: Connect, Current, Update, Erase
// and Transmit, and handing the box back to its firmware. Each takes a
// session and its inputs, tells an observer what it passes through (StatusLine
// points, progress as numbers, notices, the waits) and returns one outcome.
// The window and zevlink-cli both run these; the Erase question is the front
// end's to ask before it calls EraseBox.

#include <cstdint>
#include <string>

#include "loader/box_events.h"
#include "loader/box_session.h"
#include "loader/target_identity.h"
#include "loader/version_codes.h"
#include "link/port_names.h"

namespace zev {

// Rounds of open, negotiate and identify before Connect gives up.
constexpr int kDefaultConnectAttempts = 10;

struct ConnectInput {
  // The port as named ("COM3", "/dev/ttyUSB0") and the device it stands for.
  ResolvedPort port;
  uint32_t speed = 0;
  int attempts = kDefaultConnectAttempts;
};

// Opens the port, agrees a line speed and identifies the box, up to
// `attempts` times from a closed link (the box may be switched on or plugged
// in meanwhile); a stop ends the rounds. `identity` changes only where the
// box was read. Fails when no round got through, or when the box answers with
// loader version 0; the link is closed then.
Outcome ConnectBox(BoxSession& session, const ConnectInput& input, TargetIdentity& identity, BoxObserver& observer);

// Reads the versions and serial number again; `identity` changes only when
// they were read.
Outcome ReadCurrentVersions(BoxSession& session, TargetIdentity& identity, BoxObserver& observer);

struct UpdateInput {
  // Where the maintenance files are (MaintenanceFiles::directory), and the
  // newest versions found there.
  std::string filesDirectory;
  VersionCode newestFirmware = 0;
  VersionCode newestLogic = 0;
  // How the firmware is programmed (FirmwareUpdateOptions).
  bool mergeRecords = false;
  bool verify = false;
};

// The firmware when its newest version differs from the box's, then the logic
// device when its newest version differs (not after a failed firmware), then
// the versions read again. ISP mode is left on every path the logic entered.
// On failure the box's firmware and logic versions in `identity` become 0:
// what the box holds is not known.
Outcome UpdateBox(BoxSession& session, const UpdateInput& input, TargetIdentity& identity, BoxObserver& observer);

// The logic device (ISP mode on, type checked, erased, ISP mode off) and
// then every flash sector, whatever became of the logic device. The box's
// firmware and logic versions in `identity` become 0.
Outcome EraseBox(BoxSession& session, TargetIdentity& identity, BoxObserver& observer);

struct SetupInput {
  std::string ip, mask, gateway, host, configFile;
};

// Writes the network setup (and, without a configuration host, the
// configuration and register files) into the box.
Outcome TransmitSetup(BoxSession& session, const SetupInput& input, BoxObserver& observer);

// Starts the box's firmware and closes the link, also after a stop request;
// nothing when the link is not open (a box never reached has no firmware to
// start). Its result decides nothing.
void HandBackBox(BoxSession& session, BoxObserver& observer);

// Which maintenance file a step used or looked for, and where: the path, or
// "no ZVLOGIC0.nnn file in <dir>", or that the newest found is no usable
// version.
std::string MaintenanceFileText(const std::string& directory, const std::string& base, VersionCode newest);

// Whether Update has anything to do: the firmware, the logic device, or both
// are not at the newest version found. The window offers Update only then,
// and the command line runs it only then.
struct UpdateNeeds {
  bool firmware = false;
  bool logic = false;
  bool Any() const { return firmware || logic; }
};
UpdateNeeds UpdateNeeded(VersionCode newestFirmware, VersionCode currentFirmware, VersionCode newestLogic,
                         VersionCode currentLogic);

}  // namespace zev
