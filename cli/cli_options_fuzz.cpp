// libFuzzer target: a command line through ParseCliOptions. The input is cut
// into arguments at every NUL byte.
//
// Checked beyond "no crash": a usable command line names commands or
// list-ports (never both), and every value it took keeps the limits the
// dialog's fields have; writing the parsed options out again as a command
// line parses to the same options.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_options.h"
#include "cli/network_rules.h"
#include "fuzz/fuzz_support.h"
#include "text/utf8.h"
#include "link/port_names.h"
#include "setup/ip_address.h"

namespace {

using zev::cli::CliOptions;

bool OneLine(const std::string& s) { return s.find_first_of("\r\n") == std::string::npos; }

bool SameOptions(const CliOptions& a, const CliOptions& b) {
  return a.commands == b.commands && a.listPorts == b.listPorts && a.help == b.help && a.version == b.version &&
         a.port == b.port && a.speedIndex == b.speedIndex && a.ip == b.ip && a.mask == b.mask &&
         a.gateway == b.gateway && a.host == b.host && a.config == b.config && a.filesDir == b.filesDir &&
         a.yes == b.yes && a.save == b.save && a.trace == b.trace && a.json == b.json && a.quiet == b.quiet &&
         a.attempts == b.attempts && a.backupFile == b.backupFile && a.restoreFile == b.restoreFile &&
         a.recordFile == b.recordFile && a.recordAppendFile == b.recordAppendFile && a.ports == b.ports &&
         a.portsFile == b.portsFile && a.planFile == b.planFile && a.sameSettings == b.sameSettings &&
         a.watch == b.watch && a.historySerial == b.historySerial && a.report == b.report && a.recordFiles == b.recordFiles &&
         a.from == b.from && a.to == b.to && a.by == b.by && a.local == b.local && a.csv == b.csv &&
         a.operatorName == b.operatorName && a.recordDb == b.recordDb && a.recordsCommand == b.recordsCommand;
}

// The options as a command line of their own, every value given inline.
std::vector<std::string> Written(const CliOptions& o) {
  static const char* const kSpeeds[] = {"9600", "19200", "38400", "57600", "115200"};
  std::vector<std::string> args;
  if (o.listPorts) args.push_back("list-ports");
  if (o.recordsCommand) args.insert(args.end(), {"records", *o.recordsCommand});
  // Every word after history SERIAL or report is a file: they come last.
  std::vector<std::string> files;
  if (o.historySerial) files = {"history", *o.historySerial};
  if (o.report) files = {"report"};
  if (!files.empty()) files.insert(files.end(), o.recordFiles.begin(), o.recordFiles.end());
  for (const zev::cli::Command c : o.commands) {
    args.push_back(zev::cli::CommandName(c));
    // backup and restore take their file right after them.
    if (c == zev::cli::Command::kBackup && o.backupFile) args.push_back(*o.backupFile);
    if (c == zev::cli::Command::kRestore && o.restoreFile) args.push_back(*o.restoreFile);
  }
  if (o.attempts) args.push_back("--attempts=" + std::to_string(*o.attempts));
  const std::pair<const char*, bool> flags[] = {
      {"--yes", o.yes},     {"--save", o.save},   {"--trace", o.trace},
      {"--json", o.json},   {"--quiet", o.quiet}, {"--same-settings", o.sameSettings},
      {"--watch", o.watch}, {"--local", o.local}, {"--csv", o.csv}};
  for (const auto& [name, set] : flags) {
    if (set) args.push_back(name);
  }
  const std::pair<const char*, const std::optional<std::string>*> values[] = {
      {"--ports", &o.portsFile}, {"--plan", &o.planFile},
      {"--ip", &o.ip},         {"--mask", &o.mask},     {"--gateway", &o.gateway},
      {"--host", &o.host}, {"--config", &o.config}, {"--files", &o.filesDir},
      {"--record", &o.recordFile}, {"--record-append", &o.recordAppendFile},
      {"--from", &o.from}, {"--to", &o.to}, {"--by", &o.by}, {"--operator", &o.operatorName},
      {"--record-db", &o.recordDb}};
  for (const auto& [name, value] : values) {
    if (value->has_value()) args.push_back(std::string(name) + "=" + **value);
  }
  // Every --port in its order: the last one is `port`.
  for (const std::string& port : o.ports) args.push_back("--port=" + port);
  if (o.speedIndex) args.push_back(std::string("--speed=") + kSpeeds[*o.speedIndex]);
  args.insert(args.end(), files.begin(), files.end());
  return args;
}

void CheckAddressField(const std::optional<std::string>& value) {
  if (value) ZEV_FUZZ_CHECK(OneLine(*value) && zev::CharacterCount(*value) <= 15);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = zev::fuzz::SplitAtNul(data, size);
  if (size == 0) args.clear();
  const zev::cli::ParseResult r = zev::cli::ParseCliOptions(args);
  if (!r.error.empty() || r.options.help || r.options.version) return 0;

  const CliOptions& o = r.options;
  // One of: list-ports, history, report, records, or commands on a box.
  // Record files belong to history and report, which may also read the
  // record database alone.
  const bool history = o.historySerial.has_value();
  ZEV_FUZZ_CHECK(o.recordFiles.empty() || history || o.report);
  ZEV_FUZZ_CHECK(int{o.listPorts} + int{history} + int{o.report} + int{o.recordsCommand.has_value()} +
                     int{!o.commands.empty()} ==
                 1);
  if (o.port) {
    ZEV_FUZZ_CHECK(!o.port->empty() && OneLine(*o.port));
    const std::string& p = *o.port;
    const std::string s = p.rfind("\\\\.\\", 0) == 0 ? p.substr(4) : p;
    const bool comLike = s.size() >= 4 && (s[0] == 'C' || s[0] == 'c') && (s[1] == 'O' || s[1] == 'o') &&
                         (s[2] == 'M' || s[2] == 'm') && s.find_first_not_of("0123456789", 3) == std::string::npos;
    // Every COM name taken is one of the ports there can be; the window's
    // list holds the first of them.
    if (comLike) {
      const int n = zev::ComPortNumber(p);
      ZEV_FUZZ_CHECK(n >= 1 && n <= zev::kHighestComPort);
      ZEV_FUZZ_CHECK((zev::cli::ListedPortIndex(p) >= 0) == (n <= zev::kListedComPorts));
    }
  }
  if (o.speedIndex) ZEV_FUZZ_CHECK(*o.speedIndex >= 0 && *o.speedIndex <= 4);
  CheckAddressField(o.ip);
  if (o.ip) ZEV_FUZZ_CHECK(zev::ParseIpAddress(*o.ip) != zev::kInvalidIpAddress);
  CheckAddressField(o.mask);
  CheckAddressField(o.gateway);
  CheckAddressField(o.host);
  if (o.mask) ZEV_FUZZ_CHECK(zev::IsIpAddressText(*o.mask));
  if (o.gateway) ZEV_FUZZ_CHECK(o.gateway->empty() || zev::IsIpAddressText(*o.gateway));
  if (o.host) ZEV_FUZZ_CHECK(o.host->empty() || zev::IsIpAddressText(*o.host));
  // Nothing taken that the box could never use, field by field.
  if (o.ip) ZEV_FUZZ_CHECK(zev::cli::BoxAddressError("--ip", *o.ip).empty());
  if (o.mask) ZEV_FUZZ_CHECK(zev::cli::SubnetMaskError("--mask", *o.mask).empty());
  if (o.host) ZEV_FUZZ_CHECK(zev::cli::HostAddressError("--host", *o.host).empty());
  if (o.config) ZEV_FUZZ_CHECK(OneLine(*o.config));
  if (o.filesDir) ZEV_FUZZ_CHECK(!o.filesDir->empty());
  for (const auto* record : {&o.recordFile, &o.recordAppendFile}) {
    if (*record) ZEV_FUZZ_CHECK(!(*record)->empty() && OneLine(**record));
  }
  for (const auto& [command, file] : {std::pair{zev::cli::Command::kBackup, &o.backupFile},
                                      std::pair{zev::cli::Command::kRestore, &o.restoreFile}}) {
    const bool named = std::find(o.commands.begin(), o.commands.end(), command) != o.commands.end();
    ZEV_FUZZ_CHECK(named == file->has_value());
    if (*file) ZEV_FUZZ_CHECK(!(*file)->empty() && (**file)[0] != '-' && OneLine(**file));
  }
  if (o.attempts) ZEV_FUZZ_CHECK(*o.attempts >= 1 && *o.attempts <= 99);

  const zev::cli::ParseResult again = zev::cli::ParseCliOptions(Written(o));
  ZEV_FUZZ_CHECK(again.error.empty());
  ZEV_FUZZ_CHECK(SameOptions(again.options, o));
  return 0;
}
