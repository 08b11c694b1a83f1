/*
 * Turns a command line into an exit status. CliMainOn parses the arguments and answers help and
 * version itself. It hands list-ports, the records commands, history and report to their own
 * runners, and otherwise fills in the operator before RunCommandsOn. RunCommandsOn checks the
 * --files directory, the plan and where records go, and any of these can end the run before a port
 * is opened; it then runs a station or one box. The public entry points differ only in the channel
 * they pass down: null for the system's serial ports, or a caller's in-memory channel.
 */
#include "cli/cli_program.h"

#include <filesystem>

#include "cli/audit_identity.h"
#include "cli/box_run.h"
#include "cli/cli_program_testing.h"
#include "cli/history.h"
#include "cli/list_ports.h"
#include "cli/record_db.h"
#include "cli/record_files.h"
#include "cli/report.h"
#include "cli/station.h"
#include "settings/window_settings.h"
#include "text/utf8_path.h"

namespace zev::cli {

namespace {

int RunCommandsOn(SerialChannel* channel, const CliOptions& options, CliIo& io) {
  if (options.filesDir) {
    std::error_code ec;
    // The error_code overload does not throw: a path that is missing or cannot be examined simply
    // counts as not a directory.
    if (!std::filesystem::is_directory(PathFromUtf8(*options.filesDir), ec)) {
      io.err << "zevlink-cli: --files: " << *options.filesDir << " is not a directory\n";
      return kExitUsage;
    }
  }

  // The plan is read whole, and refused whole, before any box is touched.
  PlanResult plan;
  if (options.planFile) {
    plan = ReadPlanFile(*options.planFile);
    if (!plan.error.empty()) {
      io.err << "zevlink-cli: " << plan.error << '\n';
      return kExitUsage;
    }
    for (const std::string& w : plan.warnings) io.err << "zevlink-cli: warning: " << w << '\n';
  }
  // Points into the local plan, so it stays valid only while this call runs.
  const Plan* usedPlan = options.planFile ? &plan.plan : nullptr;
  // Before any port is opened, on one box or many.
  const std::vector<std::string> refusals = RecordFileRefusals(options);
  for (const std::string& line : refusals) io.err << "zevlink-cli: " << line << '\n';
  // Every refusal is printed before the run ends with kExitBadFile, so all of them are seen at
  // once.
  if (!refusals.empty()) return kExitBadFile;
  int dbRefusal = kExitPassed;
  // dbRefusal starts as passed and is changed only when the run must end; the lines are printed
  // either way.
  for (const std::string& line : RecordDbRefusals(options, dbRefusal)) io.err << "zevlink-cli: " << line << '\n';
  if (dbRefusal != kExitPassed) return dbRefusal;
  if (IsStationRun(options)) return RunStation(options, usedPlan, io);
  return RunOneBox(options, io, usedPlan, channel);
}

}  // namespace

int RunCommands(const CliOptions& options, CliIo& io) { return RunCommandsOn(nullptr, options, io); }

int RunListPorts(CliIo& io) {
  PortScan scan;
  scan.onBoardPresent = OnBoardPortPresent;
  scan.access = CheckPortAccess;
  const std::unique_ptr<ProfileStore> store = OpenSettingsStore();
  scan.portMap = ReadPortMap(store.get());
  // Refused port entries are gathered only when a settings store was opened.
  if (store) scan.refused = RefusedPortEntries(store->ReadSection(kPortsSection));
  const PortListing listing = ListSerialPorts(scan);
  for (const auto& line : listing.lines) io.out << line << '\n';
  io.out << std::flush;
  // An empty listing still exits as passed; only this line on standard error reports it.
  if (listing.lines.empty()) io.err << "zevlink-cli: no serial devices found\n";
  for (const auto& line : listing.advice) io.err << "zevlink-cli: " << line << '\n';
  return kExitPassed;
}

namespace {

int CliMainOn(SerialChannel* channel, const std::vector<std::string>& args, CliIo& io) {
  ParseResult parsed = ParseCliOptions(args);
  if (!parsed.error.empty()) {
    io.err << "zevlink-cli: " << parsed.error << "\nTry 'zevlink-cli --help'.\n";
    return kExitUsage;
  }
  CliOptions& o = parsed.options;
  if (o.help) {
    io.out << HelpText();
    return kExitPassed;
  }
  if (o.version) {
    io.out << VersionLine();
    return kExitPassed;
  }
  // Returns before the environment is consulted for a record database, so that setting never
  // reaches list-ports.
  if (o.listPorts) return RunListPorts(io);
  // Must come before the records command and the history/report check, so that a database named
  // only in the environment satisfies the "or --record-db" condition.
  TakeRecordDbFromEnvironment(o);
  if (o.recordsCommand) return RunRecordsCommand(o, io.out, io.err, io.stop);
  // Records are read from files, from the record database, or both: with
  // neither there is nothing to read.
  if ((o.historySerial || o.report) && o.recordFiles.empty() && !o.recordDb) {
    io.err << "zevlink-cli: "
           << (o.report ? "report needs a record file (report [OPTIONS] FILE...; - for standard input) or --record-db"
                        : "history needs a serial number and a record file (history SERIAL FILE...) or --record-db")
           << "\nTry 'zevlink-cli --help'.\n";
    return kExitUsage;
  }
  if (o.historySerial) return RunHistory(*o.historySerial, o.recordFiles, io, &o);
  if (o.report) return RunReport(o, io);
  // The option names the operator; the environment stands in for it, and
  // is held to the same rules.
  CliOptions run = o;
  // An operator given as an option takes precedence over the environment, which is then never
  // read.
  if (!run.operatorName) {
    if (const std::optional<std::string> name = OperatorFromEnvironment()) {
      // The error names the environment variable, and a bad name there is a usage error even when
      // the command line itself was valid.
      if (const std::string error = OperatorNameError("ZEVLINK_OPERATOR", *name); !error.empty()) {
        io.err << "zevlink-cli: " << error << '\n';
        return kExitUsage;
      }
      run.operatorName = name;
    }
  }
  return RunCommandsOn(channel, run, io);
}

}  // namespace

int CliMain(const std::vector<std::string>& args, CliIo& io) { return CliMainOn(nullptr, args, io); }

// The same path as CliMain, except that the run's single-box session uses this channel instead of
// a serial port.
int CliMainOnChannel(SerialChannel& channel, const std::vector<std::string>& args, CliIo& io) {
  return CliMainOn(&channel, args, io);
}

}  // namespace zev::cli
