#pragma once
// The command line of zevlink-cli: what to press, in which order, and how to
// answer and print. Parsing never touches the box or the settings.

#include <optional>
#include <string>
#include <vector>

namespace zev::cli {

enum class Command { kConnect, kCurrent, kUpdate, kErase, kTransmit, kVerify, kBackup, kRestore };

const char* CommandName(Command c);

struct CliOptions {
  // Commands in the order given; "connect" is not added here.
  std::vector<Command> commands;
  bool listPorts = false;
  bool help = false;
  bool version = false;

  // The channel: a COM name as the dialog lists it, or a device path.
  std::optional<std::string> port;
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

// The speed list's index for a speed in bit/s, or -1.
int SpeedIndexOf(const std::string& text);

// --attempts takes 1 .. kMaxConnectAttempts.
constexpr int kMaxConnectAttempts = 99;

std::string HelpText();
// "zevlink-cli 1.02 (ZEV5 ARM11/Cortex)": `program` and the version the About box shows.
std::string VersionLine(const std::string& program = "zevlink-cli");

}  // namespace zev::cli
