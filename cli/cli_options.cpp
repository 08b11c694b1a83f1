/*
 * ParseCliOptions reads the arguments once, from left to right. It rewrites short options and
 * letter groups into their long names, checks each value as it is taken (ports, addresses, speeds,
 * report times, file names), and stops at the first problem with a message. After the loop it
 * checks which commands may stand together and which options belong to report. For runs that serve
 * boxes, StationOptionsError then refuses what several boxes cannot share. The help and error
 * texts are built from the same tables the checks use, so they list the same speeds and COM range.
 */
#include "cli/cli_options.h"

#include "cli/audit_identity.h"
#include "cli/platform_help.h"
#include "cli/network_rules.h"
#include "cli/report.h"

#include <algorithm>

#include "setup/setup_inputs.h"
#include "firmware/maintenance_files.h"
#include "text/utf8.h"
#include "link/line_speeds.h"
#include "link/port_names.h"
#include "resources/product_version.h"
#include "setup/ip_address.h"
#include "text/utf8.h"

namespace zev::cli {

// What the options cannot do on several boxes at once; "" when nothing.
std::string StationOptionsError(const CliOptions& o);

namespace {

// True for a CR or LF anywhere in the text. It is used wherever a value must stay on one line.
bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// An exact, case-sensitive match against the eight box commands. The parser matches report,
// list-ports, history and records before it gets here.
std::optional<Command> CommandFromName(const std::string& name) {
  if (name == "connect") return Command::kConnect;
  if (name == "current") return Command::kCurrent;
  if (name == "update") return Command::kUpdate;
  if (name == "erase") return Command::kErase;
  if (name == "transmit") return Command::kTransmit;
  if (name == "verify") return Command::kVerify;
  if (name == "backup") return Command::kBackup;
  if (name == "restore") return Command::kRestore;
  return std::nullopt;
}

// "COM1..COM256": every COM name a port can have. The window lists
// COM1..COM19 and those present above them.
std::string ComPortRange() { return ComName(1) + ".." + ComName(kHighestComPort); }

// "9600, 19200, ..." with `separator` between the speeds.
std::string LineSpeedList(const char* separator) {
  std::string list;
  for (uint32_t speed : kLineSpeeds) {
    // The separator goes only between two speeds, so none leads or trails the list.
    if (!list.empty()) list += separator;
    list += std::to_string(speed);
  }
  return list;
}

// The dialog's address edits would cut a longer text off silently, so the
// command line refuses it instead.
std::string CheckAddressText(const std::string& option, const std::string& value) {
  // The line break is checked before the length. The limit applies to CharacterCount of the text,
  // compared with kAddressFieldChars.
  if (HasLineBreak(value)) return option + ": the text must be one line";
  if (CharacterCount(value) > kAddressFieldChars) {
    return option + ": at most " + std::to_string(kAddressFieldChars) + " characters";
  }
  return {};
}

// The long option a short one stands for, or nullptr.
const char* ShortOption(char letter) {
  // Only these six letters are known. The parser reports any other letter together with the whole
  // group it came from.
  switch (letter) {
    case 'p': return "--port";
    case 'b': return "--speed";
    case 'y': return "--yes";
    case 'q': return "--quiet";
    case 'V': return "--version";
    case 'h': return "--help";
  }
  return nullptr;
}

}  // namespace

// Gives the same words CommandFromName accepts. "?" is returned only for a value outside the eight
// enumerators.
const char* CommandName(Command c) {
  switch (c) {
    case Command::kConnect: return "connect";
    case Command::kCurrent: return "current";
    case Command::kUpdate: return "update";
    case Command::kErase: return "erase";
    case Command::kTransmit: return "transmit";
    case Command::kVerify: return "verify";
    case Command::kBackup: return "backup";
    case Command::kRestore: return "restore";
  }
  return "?";
}

// Example: "COM3" gives 2. A COM number above kListedComPorts, or a text that is not a COM name,
// gives -1.
int ListedPortIndex(const std::string& port) {
  int n = ComPortNumber(port);
  return n >= 1 && n <= kListedComPorts ? n - 1 : -1;
}

namespace {

// The options that name a file of their own; each may be given once.
std::optional<std::string>* FileOption(CliOptions& o, const std::string& arg) {
  // Hands back a pointer into `o`, so the parser can test for a repeat and store the name in one
  // branch. nullptr means `arg` is none of these four options.
  if (arg == "--ports") return &o.portsFile;
  if (arg == "--plan") return &o.planFile;
  if (arg == "--record") return &o.recordFile;
  if (arg == "--record-append") return &o.recordAppendFile;
  return nullptr;
}

}  // namespace

std::string PortTextError(const std::string& option, const std::string& port) {
  // An empty or multi-line text is refused first. A text that looks like a COM name but gets
  // number 0 from ComPortNumber is named as not a COM port. Anything else passes as a device path.
  if (port.empty() || HasLineBreak(port)) return option + ": give " + ComPortRange() + " or a device path";
  if (LooksLikeComName(port) && ComPortNumber(port) == 0) {
    return option + ": " + port + " is not a COM port (" + ComPortRange() + ")";
  }
  return "";
}

int SpeedIndexOf(const std::string& text) {
  // The text must equal the decimal form exactly, so "09600" or "9600 " gives -1.
  for (int i = 0; i < kLineSpeedCount; ++i) {
    if (text == std::to_string(kLineSpeeds[i])) return i;
  }
  return -1;
}

ParseResult ParseCliOptions(const std::vector<std::string>& given) {
  // A group of short options (-yq) is read a letter at a time: what is
  // left of it after a flag takes that argument's place and is read next.
  std::vector<std::string> args = given;
  // Holds the group as first typed, such as "-yx", so an unknown letter found later can still be
  // reported with the whole group.
  std::string shortGroup;
  ParseResult r;
  CliOptions& o = r.options;
  // These two flags feed the checks after the loop on which commands may be combined.
  bool sawListPorts = false;
  bool sawOtherCommand = false;
  // After history SERIAL or report, every word that is no option is a file.
  bool takesFiles = false;

  // `i` moves forward when a value takes the next argument. It moves back when the rest of a
  // letter group is put back into the same slot.
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::optional<std::string> inlineValue;
    std::string unreadLetters;
    if (arg.rfind("--", 0) == 0) {
      // Example: "--port=COM3" becomes arg "--port" with the inline value "COM3". "--ip=" gives an
      // empty inline value, which is still a value.
      if (size_t eq = arg.find('='); eq != std::string::npos) {
        inlineValue = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
      }
    } else if (arg.size() >= 2 && arg[0] == '-') {
      // Short forms stand for their long option and combine as getopt's
      // do (-yq); -p and -b take the rest of the group as their value
      // (-p/dev/ttyUSB0, -yb115200), else the next argument.
      if (shortGroup.empty()) shortGroup = arg;
      const char letter = arg[1];
      const std::string rest = arg.substr(2);
      const char* longName = ShortOption(letter);
      if (longName == nullptr) {
        // The group is only named when it held more than one letter, so "-x" alone gives "unknown
        // option -x".
        r.error = std::string("unknown option -") + letter + (shortGroup.size() > 2 ? " (in " + shortGroup + ")" : "");
        return r;
      }
      // Example "-yb115200": y takes no value, so "-b115200" is left unread and arg becomes
      // "--yes". On the next pass, b takes "115200" as its inline value.
      const bool takesValue = letter == 'p' || letter == 'b';
      if (takesValue && !rest.empty()) {
        inlineValue = rest;
      } else if (!rest.empty()) {
        unreadLetters = "-" + rest;
      }
      arg = longName;
    }
    // Refuses an inline value such as "--yes=1". Giving the same flag twice is accepted.
    auto flag = [&](bool& target) {
      if (inlineValue) {
        r.error = arg + " takes no value";
        return false;
      }
      target = true;
      return true;
    };
    // Without an inline value, the next argument is taken as it stands, even when it starts with
    // '-'. When there is none left, the option is reported as needing a value.
    auto value = [&](std::string& out) {
      if (inlineValue) {
        out = *inlineValue;
        return true;
      }
      if (i + 1 >= args.size()) {
        r.error = arg + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };

    std::string v;
    if (arg == "--help" || arg == "-h") {
      if (!flag(o.help)) return r;
    } else if (arg == "--version") {
      if (!flag(o.version)) return r;
    } else if (arg == "--yes") {
      if (!flag(o.yes)) return r;
    } else if (arg == "--save") {
      if (!flag(o.save)) return r;
    } else if (arg == "--trace") {
      if (!flag(o.trace)) return r;
    } else if (arg == "--json") {
      if (!flag(o.json)) return r;
    } else if (arg == "--csv") {
      if (!flag(o.csv)) return r;
    } else if (arg == "--local") {
      if (!flag(o.local)) return r;
    } else if (arg == "--from" || arg == "--to" || arg == "--by") {
      // One branch serves all three report options. The repeat check comes before the value check,
      // and --by is judged by ReportGroupingError while the dates go to ReportTimeError.
      std::optional<std::string>& target = arg == "--from" ? o.from : arg == "--to" ? o.to : o.by;
      if (!value(v)) return r;
      if (target) {
        r.error = arg + " given twice";
        return r;
      }
      r.error = arg == "--by" ? ReportGroupingError(v) : ReportTimeError(arg, v);
      if (!r.error.empty()) return r;
      target = v;
    } else if (arg == "--operator") {
      if (!value(v)) return r;
      if (o.operatorName) {
        r.error = "--operator given twice";
        return r;
      }
      r.error = OperatorNameError("--operator", v);
      if (!r.error.empty()) return r;
      o.operatorName = v;
    } else if (arg == "--quiet") {
      if (!flag(o.quiet)) return r;
    } else if (arg == "--merge-records") {
      if (!flag(o.mergeRecords)) return r;
    } else if (arg == "--verify") {
      if (!flag(o.verifyImage)) return r;
    } else if (arg == "--other-box") {
      if (!flag(o.otherBox)) return r;
    } else if (arg == "--firmware-only") {
      if (!flag(o.firmwareOnly)) return r;
    } else if (arg == "--port") {
      if (!value(v)) return r;
      r.error = PortTextError("--port", v);
      if (!r.error.empty()) return r;
      // Ports are compared as the exact text given.
      if (std::find(o.ports.begin(), o.ports.end(), v) != o.ports.end()) {
        // Two sessions on one port would talk over each other.
        r.error = "--port: " + v + " given twice";
        return r;
      }
      // `port` keeps the last --port given, while `ports` keeps all of them in order.
      o.port = v;
      o.ports.push_back(v);
    } else if (std::optional<std::string>* file = FileOption(o, arg)) {
      if (!value(v)) return r;
      // The same rules hold for all four file options: a name on one line, given only once.
      if (v.empty() || HasLineBreak(v)) {
        r.error = arg + " needs a file name";
        return r;
      }
      if (*file) {
        r.error = arg + " given twice";
        return r;
      }
      *file = v;
    } else if (arg == "--record-db") {
      if (!value(v)) return r;
      // The string itself is never repeated: it may hold a password.
      if (v.empty() || HasLineBreak(v)) {
        r.error = "--record-db needs a connection string on one line";
        return r;
      }
      if (o.recordDb) {
        r.error = "--record-db given twice";
        return r;
      }
      o.recordDb = v;
    } else if (arg == "--same-settings") {
      if (!flag(o.sameSettings)) return r;
    } else if (arg == "--watch") {
      if (!flag(o.watch)) return r;
    } else if (arg == "--speed") {
      if (!value(v)) return r;
      // The index is stored, not the speed. It points into kLineSpeeds.
      int index = SpeedIndexOf(v);
      if (index < 0) {
        r.error = "--speed: " + v + " is not one of " + LineSpeedList(", ");
        return r;
      }
      o.speedIndex = index;
    } else if (arg == "--ip" || arg == "--mask" || arg == "--gateway" || arg == "--host") {
      if (!value(v)) return r;
      // AddressOptionError makes every check. The chained choice below picks the member the value
      // goes into.
      r.error = AddressOptionError(arg, v);
      if (!r.error.empty()) return r;
      (arg == "--ip" ? o.ip : arg == "--mask" ? o.mask : arg == "--gateway" ? o.gateway : o.host) = v;
    } else if (arg == "--config") {
      if (!value(v)) return r;
      // Only a line break is refused, so an empty --config is stored as given.
      if (HasLineBreak(v)) {
        r.error = "--config: the file name must be one line";
        return r;
      }
      o.config = v;
    } else if (arg == "--attempts") {
      if (!value(v)) return r;
      int n = 0;
      // At most two digits are allowed before stoi, so stoi cannot throw or overflow. "0" and "00"
      // pass this test but fail n < 1, and "100" fails on its length.
      bool digits = !v.empty() && v.size() <= 2 && v.find_first_not_of("0123456789") == std::string::npos;
      if (digits) n = std::stoi(v);
      if (!digits || n < 1 || n > kMaxConnectAttempts) {
        r.error = "--attempts: give a number from 1 to " + std::to_string(kMaxConnectAttempts);
        return r;
      }
      o.attempts = n;
    } else if (arg == "--files") {
      if (!value(v)) return r;
      // Only an empty name is refused here.
      if (v.empty()) {
        r.error = "--files needs a directory";
        return r;
      }
      o.filesDir = v;
    } else if (arg.size() > 1 && arg[0] == '-') {
      r.error = "unknown option " + args[i];
      return r;
    } else if (arg == "report") {
      if (o.report) {
        r.error = "report given twice";
        return r;
      }
      o.report = true;
      // From here on, every word that is neither an option nor a command is a record file.
      takesFiles = true;
    } else if (arg == "list-ports") {
      // Saying list-ports more than once is harmless: it only sets the flag.
      sawListPorts = true;
    } else if (arg == "history") {
      if (o.historySerial) {
        r.error = "history given twice";
        return r;
      }
      // The serial number is the next argument taken as it stands. The record files after it are
      // optional for the parser.
      if (i + 1 >= args.size() || args[i + 1].empty() || HasLineBreak(args[i + 1])) {
        r.error = "history needs a serial number and a record file (history SERIAL FILE...)";
        return r;
      }
      o.historySerial = args[++i];
      takesFiles = true;
    } else if (arg == "records") {
      if (o.recordsCommand) {
        r.error = "records given twice";
        return r;
      }
      // Only the exact words init or push are accepted after records.
      if (i + 1 >= args.size() || (args[i + 1] != "init" && args[i + 1] != "push")) {
        r.error = "records needs init or push (records init, records push)";
        return r;
      }
      o.recordsCommand = args[++i];
    } else if (auto c = CommandFromName(arg)) {
      sawOtherCommand = true;
      o.commands.push_back(*c);
      // Other commands may repeat and keep their order. Backup and restore may each appear once,
      // because each takes its file here.
      if (*c == Command::kBackup || *c == Command::kRestore) {
        std::optional<std::string>& file = *c == Command::kBackup ? o.backupFile : o.restoreFile;
        if (file) {
          r.error = arg + " given twice";
          return r;
        }
        // A next argument that starts with '-' is refused, so a forgotten file name does not
        // swallow the next option.
        if (i + 1 >= args.size() || args[i + 1].empty() || args[i + 1][0] == '-' || HasLineBreak(args[i + 1])) {
          r.error = arg + " needs a file name (a name starting with '-' as ./-name)";
          return r;
        }
        file = args[++i];
      }
    } else if (takesFiles) {
      // A record file named like a command is given as ./NAME.
      if (arg.empty() || HasLineBreak(arg)) {
        r.error = std::string(o.report ? "report" : "history") + ": a record file name must be one line, not empty";
        return r;
      }
      // Standard input may be named only once in the list.
      if (arg == "-" && std::find(o.recordFiles.begin(), o.recordFiles.end(), "-") != o.recordFiles.end()) {
        r.error = "- (standard input) given twice: it can be read once";
        return r;
      }
      o.recordFiles.push_back(arg);
    } else {
      r.error = "unknown command " + arg;
      return r;
    }
    if (!unreadLetters.empty()) {
      // The rest of the group overwrites this slot, and i is stepped back so the loop reads it
      // next. shortGroup is cleared only once the group is used up.
      args[i--] = unreadLetters;
    } else {
      shortGroup.clear();
    }
  }

  // With --help or --version, none of the checks below apply, not even the check for a missing
  // command.
  if (o.help || o.version) return r;
  if (o.historySerial && o.report) {
    r.error = "history and report each stand alone";
    return r;
  }
  if (sawListPorts && (sawOtherCommand || o.historySerial || o.report || o.recordsCommand)) {
    r.error = "list-ports stands alone";
    return r;
  }
  if ((o.historySerial || o.report) && (sawOtherCommand || o.recordsCommand)) {
    r.error = std::string(o.report ? "report" : "history") + " stands alone";
    return r;
  }
  if (o.recordsCommand && sawOtherCommand) {
    r.error = "records " + *o.recordsCommand + " stands alone";
    return r;
  }
  o.listPorts = sawListPorts;
  if (!sawListPorts && !sawOtherCommand && !o.historySerial && !o.report && !o.recordsCommand) {
    r.error = "no command given";
    return r;
  }
  // --json is not in this list because it also serves runs on boxes.
  if (!o.report) {
    for (const auto& [name, given] : {std::pair{"--from", o.from.has_value()}, std::pair{"--to", o.to.has_value()},
                                      std::pair{"--by", o.by.has_value()}, std::pair{"--local", o.local},
                                      std::pair{"--csv", o.csv}}) {
      if (given) {
        r.error = std::string(name) + " is for report";
        return r;
      }
    }
  } else {
    if (o.csv && o.json) {
      r.error = "--csv and --json exclude each other";
      return r;
    }
    // The range is checked only when both ends are given. Each end alone was already checked when
    // it was read.
    if (o.from && o.to && !ReportRangeError(o.from, o.to, o.local).empty()) {
      r.error = ReportRangeError(o.from, o.to, o.local);
      return r;
    }
  }
  // Only runs that talk to boxes reach the station checks.
  if (o.historySerial || o.listPorts || o.report || o.recordsCommand) return r;
  r.error = StationOptionsError(o);
  return r;
}

std::string AddressOptionError(const std::string& option, const std::string& v) {
  // The shared text checks come first: one line, length in characters.
  std::string error = CheckAddressText(option, v);
  if (!error.empty()) return error;
  if (option == "--ip") {
    if (ParseIpAddress(v) == kInvalidIpAddress) return "--ip: " + v + " is not a valid IP address";
    // An --ip that parses is also checked by BoxAddressError for addresses no box may have.
    return BoxAddressError(option, v);
  }
  // Transmit would write a text that is no address as 255.255.255.255
  // without a word; the window lets that pass, a command line need not.
  // An empty host, like 255.255.255.255, says there is no host; an empty
  // gateway, like 0.0.0.0, that there is no gateway.
  const bool host = option == "--host";
  const bool mayBeEmpty = host || option == "--gateway";
  // An empty --gateway passes every check below and gives "". An empty --host still goes on to
  // HostAddressError.
  if (!IsIpAddressText(v) && !(mayBeEmpty && v.empty())) {
    return option + ": " + v + " is not a dotted IPv4 address (such as " +
           (host                  ? "192.168.1.10; empty for no host)"
            : option == "--mask" ? "255.255.255.0)"
                                 : "192.168.1.1; empty for no gateway)");
  }
  if (option == "--mask") return SubnetMaskError(option, v);
  if (host) return HostAddressError(option, v);
  return {};
}

// A --ports file makes a station run even if it lists only one port.
bool IsStationRun(const CliOptions& o) { return o.ports.size() > 1 || o.portsFile || o.watch; }

std::string StationOptionsError(const CliOptions& o) {
  // The --plan checks come before the test for a single box, so they apply to one port too. Only
  // the first problem found is reported.
  const bool transmits = std::find(o.commands.begin(), o.commands.end(), Command::kTransmit) != o.commands.end();
  if (o.planFile && (o.ip || o.mask || o.gateway || o.host || o.config)) {
    return "--plan gives every box its settings: leave out --ip, --mask, --gateway, --host and --config";
  }
  if (o.planFile && o.sameSettings) return "--plan and --same-settings exclude each other";
  if (o.planFile && !transmits) return "--plan is for transmit, which is not among the commands";
  const bool restores = std::find(o.commands.begin(), o.commands.end(), Command::kRestore) != o.commands.end();
  if (o.firmwareOnly && !restores) return "--firmware-only is for restore, which is not among the commands";
  if (!IsStationRun(o)) {
    if (o.sameSettings) return "--same-settings is for several ports";
    return {};
  }
  // Several boxes cannot share what belongs to one.
  if (o.save) return "--save takes one port: the settings hold one port";
  if (o.recordFile) return "--record keeps one record: on several boxes give --record-append";
  if (o.backupFile) return "backup takes one port: every box needs a backup file of its own";
  // On several boxes, restore is allowed only together with --firmware-only.
  if (restores && !o.firmwareOnly) {
    return "restore on several boxes would give every box the one network setup of the backup: give "
           "--firmware-only to restore the firmware alone, each box keeping its own setup";
  }
  // Each erase or restore among the commands needs --yes once several boxes are served.
  for (Command c : o.commands) {
    if ((c == Command::kErase || c == Command::kRestore) && !o.yes) {
      // Nobody could tell which box a question on the terminal is about.
      return std::string(CommandName(c)) + " asks a question: on several boxes give --yes to answer it for every box";
    }
  }
  if (transmits && !o.planFile && !o.sameSettings) {
    return "transmit on several boxes needs --plan FILE (each box its own settings), or --same-settings to give "
           "every box the same values on purpose";
  }
  return {};
}

std::string VersionLine(const std::string& program) {
  // The line ends with a newline, so it can be written as it is.
  return program + " " + res::ProductVersion() + " (ZEV5 ARM11/Cortex)\n";
}

// A screen's worth: each option with a line or two, grouped as a bench
// uses them; zevlink-cli(1) holds the full reference. Every line fits 80
// columns but the last, which names a directory.
std::string HelpText() {
  // The parts that depend on the platform are spliced into the raw text. The last line calls
  // FindMaintenanceFiles, so printing the help also looks for the directory.
  const PlatformHelp platform = HelpForThisPlatform();
  return R"(Usage: zevlink-cli [OPTIONS] COMMAND...
Runs the ZEV5 Update/Setup window's procedures without a display: Connect,
then each COMMAND in order until one fails. The reference: zevlink-cli(1).

Commands:
  connect         connect to the loader and read the box's identity
  current         read the box's versions and serial number again
  update          bring firmware and logic to the newest maintenance files
  erase           erase the flash sectors and the logic device
  transmit        write the network setup (and the configuration) into flash
  verify          compare the firmware in flash with the newest image
  backup FILE     save the setup and firmware sectors to FILE (S-records)
  restore FILE    program a backup of this box back, after a question
  list-ports      )" + platform.listPorts + R"(
  history SERIAL [FILE...]  the runs of the box SERIAL in record files
  report [FILE...]  a production line's figures from record files
  records init|push  make the record database's tables / send the outbox

General:
  -h, --help      this text              -V, --version   the program's version
  -y, --yes       answer Yes to the questions of erase and restore
  -q, --quiet     only message boxes and the final outcome
  --trace         every frame sent and received, on standard error
Connection (these and the setup override the stored settings for this run):
  -p, --port P    )" + ComPortRange() + " " + platform.portOption + R"(
  -b, --speed S   )" + LineSpeedList(" | ") + R"(
  --attempts N    rounds of open, negotiate and identify (1..99, default 10)
Setup and files:
  --ip A  --mask M  --gateway G  --host H  the network setup transmit writes
  --config FILE   the configuration file (with a host: at most 79 bytes)
  --files DIR     the maintenance files )" + platform.filesOption + R"(
  --save          write the seven settings back at the end, as Ok does
  --merge-records update programs firmware in blocks (as MergeRecords=1)
  --verify        update reads the firmware back before the valid marker
  --other-box     restore another box's backup, or a file without a header
  --firmware-only restore the firmware alone; the box keeps its setup
Records:
  --json          one JSON object on standard output instead of status lines
  --record FILE   that object into FILE, replaced whole or not at all
  --record-append FILE  that object as a line at the end of FILE (JSON Lines)
  --record-db CONNINFO  )" + platform.recordDbOption + R"(
  --operator NAME who runs the boxes (else $ZEVLINK_OPERATOR)
  report: --from DATE, --to DATE, --local, --by day|station|port|firmware, --csv
Station (several boxes at once, one session per port):
  -p P -p Q ...   every port in parallel       --ports FILE  one port a line
  --plan FILE     transmit gives each box its serial number's CSV row
  --same-settings transmit gives every box the same values on purpose
  --watch         keep serving every port, box after box; q or SIGTERM ends

Exit status: 0 passed; 1 a command failed; 2 usage error; 3 no connection;
4 a file missing or malformed, or the record not written; 130 stopped.
Settings: )" + platform.settings + R"(
Maintenance files: )" + FindMaintenanceFiles().directory + "\n";
}

SettingsOverridden SettingsOverriddenBy(const CliOptions& o) {
  // Each field is set only when its option was given. mergeRecords counts only when
  // --merge-records is present, since an absent flag cannot be told from false. --attempts and
  // --files are not among the fields.
  SettingsOverridden overridden;
  overridden.speedIndex = o.speedIndex.has_value();
  overridden.port = o.port.has_value();
  overridden.ip = o.ip.has_value();
  overridden.mask = o.mask.has_value();
  overridden.gateway = o.gateway.has_value();
  overridden.host = o.host.has_value();
  overridden.mergeRecords = o.mergeRecords;
  overridden.config = o.config.has_value();
  return overridden;
}

}  // namespace zev::cli
