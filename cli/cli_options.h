#pragma once
// The command line of zevlink-cli: what to press, in which order, and how to
// answer and print. Parsing never touches the box or the settings.

#include <optional>
#include <string>
#include <vector>

#include "procedures/box_state.h"
#include "settings/window_settings.h"

namespace zev::cli {

using Command = BoxCommand;

const char* CommandName(Command c);

struct CliOptions {
  // Commands in the order given; "connect" is not added here.
  std::vector<Command> commands;
  bool listPorts = false;
  bool help = false;
  bool version = false;

  // The channel: a COM name as the dialog lists it, or a device path.
  std::optional<std::string> port;
  // Every --port in the order given (the last of them is `port`); more than
  // one, --ports or --watch make the run a station, one session per port.
  std::vector<std::string> ports;
  // --ports FILE: one port per line, read when the run starts.
  std::optional<std::string> portsFile;
  // --plan FILE: each box's network settings by its serial number.
  std::optional<std::string> planFile;
  // Transmit with several ports and no plan gives every box the same values.
  bool sameSettings = false;
  // Keep serving every port until stopped, box after box.
  bool watch = false;
  // "history SERIAL FILE...": that box's runs in record files.
  std::optional<std::string> historySerial;
  // "report FILE...": the figures of the runs in record files.
  bool report = false;
  // The record files history or report reads, in the order given; "-" is
  // standard input.
  std::vector<std::string> recordFiles;
  // report: the time range (ISO 8601 dates or date-times as given), the
  // grouping ("day", "station", "port", "firmware"), local time instead of
  // UTC, and CSV instead of a table (--json gives JSON).
  std::optional<std::string> from, to, by;
  bool local = false;
  bool csv = false;
  // --operator: who served the boxes, for the record (else $ZEVLINK_OPERATOR).
  std::optional<std::string> operatorName;
  // Index into the dialog's speed list, which is kLineSpeeds.
  std::optional<int> speedIndex;
  std::optional<std::string> ip, mask, gateway, host, config;
  std::optional<std::string> filesDir;
  // How many rounds of open, negotiate and identify Connect makes.
  std::optional<int> attempts;
  // The files of "backup FILE" and "restore FILE".
  std::optional<std::string> backupFile, restoreFile;
  // The JSON record, also into a file: one that is replaced as a whole
  // (--record), one that gets it as a line of its own (--record-append).
  std::optional<std::string> recordFile, recordAppendFile;
  // --record-db CONNINFO (or ZEVLINK_RECORD_DB): every box's record also
  // into that PostgreSQL database; recordDbSource names where it came from.
  std::optional<std::string> recordDb;
  std::string recordDbSource = "--record-db";
  // "records init" or "records push": "init" or "push".
  std::optional<std::string> recordsCommand;

  bool yes = false;
  bool save = false;
  bool trace = false;
  bool json = false;
  bool quiet = false;
  // Update programs contiguous firmware records in blocks for this run,
  // whatever the MergeRecords setting says.
  bool mergeRecords = false;
  // --verify: an update reads the programmed image back and compares it
  // before the valid marker goes in.
  bool verifyImage = false;
  // restore takes a file without a backup header, or another box's backup.
  bool otherBox = false;
  // restore writes the firmware sectors alone; the box keeps its setup.
  bool firmwareOnly = false;
};

struct ParseResult {
  CliOptions options;
  // Empty when the command line is usable; otherwise why it is not.
  std::string error;
};

ParseResult ParseCliOptions(const std::vector<std::string>& args);

// 0 .. kListedComPorts - 1 for "COM1", "COM2", ... (case ignored, also as
// "\\.\COMn"); -1 for anything else, which is then taken as a device path.
int ListedPortIndex(const std::string& port);

// Why `port` cannot be a port given to `option` (--port, --ports): "" when
// it can. Every COM name up to the highest a port can have, and any device
// path.
std::string PortTextError(const std::string& option, const std::string& port);

// The speed list's index for a speed in bit/s, or -1.
int SpeedIndexOf(const std::string& text);

// --attempts takes 1 .. kMaxConnectAttempts.
constexpr int kMaxConnectAttempts = 99;

// Why `value` cannot stand for the address option `option` ("--ip",
// "--mask", "--gateway", "--host"), as the command line refuses it; "" when
// it can: a text that is no address (empty is one for --host and
// --gateway: none), a box or host address no single host may have, a mask
// that is none. A plan's columns are checked by the same rules; the rules
// that need several fields are in network_rules.h.
std::string AddressOptionError(const std::string& option, const std::string& value);

// True when the options make the run a station: several ports, a ports
// file, or --watch.
bool IsStationRun(const CliOptions& o);

std::string HelpText();
// "zevlink-cli 1.02 (ZEV5 ARM11/Cortex)": `program` and the version the About box shows.
std::string VersionLine(const std::string& program = "zevlink-cli");

// The stored settings the options replace: those are not judged, since the
// run does not use them.
SettingsOverridden SettingsOverriddenBy(const CliOptions& options);

}  // namespace zev::cli
