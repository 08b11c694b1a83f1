// The JSON record of one box's run (docs/json.md): every member, and the
// places it is written to.

#include <algorithm>
#include <chrono>
#include <ctime>

#include "cli/audit_identity.h"
#include "cli/box_run_state.h"
#include "cli/network_rules.h"
#include "cli/record_db.h"
#include "cli/record_files.h"
#include "cli/stop_note.h"
#include "files/appended_line.h"
#include "files/replacement_file.h"
#include "firmware/firmware_update.h"
#include "logic/logic_steps.h"
#include "resources/product_version.h"
#include "setup/setup_record.h"
#include "text/utf8.h"

namespace zev::cli {

namespace {

JsonValue VersionJson(uint16_t v) {
  if (v == 0 || v > 255) return JsonValue();
  return JsonValue(VersionText(v));
}

JsonValue TextJson(const std::string& s) { return s.empty() ? JsonValue() : JsonValue(s); }

JsonValue IdentityJson(const std::optional<Identity>& id) {
  if (!id) return JsonValue();
  JsonValue o = JsonValue::MakeObject();
  o.Set("loader", VersionJson(id->loader));
  o.Set("firmware", VersionJson(id->firmware));
  o.Set("logic", VersionJson(id->logic));
  o.Set("serial", TextJson(id->serial));
  o.Set("mac", TextJson(id->mac));
  return o;
}

// The newest maintenance file of `base` as `used` names it: the copy a
// command of the run read, or the file as the run found it; never the file
// as it lies on disk once the run is over, which may be another by then.
JsonValue FileJson(const MaintenanceFiles& files, const std::string& base, uint16_t version, const FileUsed& used) {
  JsonValue o = JsonValue::MakeObject();
  const std::string path = !used.path.empty() ? used.path
                           : version == 0     ? std::string()
                                              : files.PathOf(base, version);
  o.Set("path", TextJson(path));
  o.Set("version", VersionJson(version));
  o.Set("sha256", TextJson(used.sha256));
  return o;
}

// "2024-05-01T09:30:00Z": ISO 8601 in UTC, to the second.
std::string UtcTimestamp(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

}  // namespace

JsonValue Run::Document(int exitCode) const {
  JsonValue doc = JsonValue::MakeObject();
  doc.Set("format", kRecordFormat);
  doc.Set("id", RandomUuid());
  doc.Set("tool_version", res::ProductVersion());
  doc.Set("started", UtcTimestamp(m_startedAt));
  doc.Set("finished", UtcTimestamp(std::chrono::system_clock::now()));
  doc.Set("session", m_sessionId);
  doc.Set("host", TextJson(m_hostName));
  doc.Set("operator", m_o.operatorName ? JsonValue(*m_o.operatorName) : JsonValue());
  doc.Set("port", TextJson(m_portText));
  doc.Set("device", TextJson(m_device));
  doc.Set("speed", m_speed == 0 ? JsonValue() : JsonValue(m_speed));
  doc.Set("channel", m_channelKind == ChannelKind::kRfc2217  ? "rfc2217"
                     : m_channelKind == ChannelKind::kSocket ? "socket"
                                                             : "serial");
  doc.Set("before", IdentityJson(m_before));
  JsonValue after = IdentityJson(m_after);
  if (after.IsObject()) {
    JsonValue unknown = JsonValue::MakeArray();
    if (m_inDoubt.firmware) unknown.Push("firmware");
    if (m_inDoubt.logic) unknown.Push("logic");
    if (m_inDoubt.setup) unknown.Push("setup");
    after.Set("unknown", unknown);
  }
  doc.Set("after", after);
  JsonValue files = JsonValue::MakeObject();
  files.Set("directory", m_files.directory);
  files.Set("firmware", FileJson(m_files, kFirmwareBaseName, m_newestFirmware, m_firmwareFile));
  // The logic file this box is (or would be) programmed from.
  files.Set("logic",
            FileJson(m_files, LogicFileBaseName(m_after ? m_after->serial : std::string()), m_newestLogic, m_logicFile));
  doc.Set("files", files);
  doc.Set("mergeRecords", m_settings.mergeRecords);
  doc.Set("plan", PlanJson());
  JsonValue commands = JsonValue::MakeArray();
  for (const auto& r : m_records) {
    JsonValue c = JsonValue::MakeObject();
    c.Set("name", CommandName(r.seen.command));
    c.Set("result", r.outcome.passed ? "passed" : "failed");
    c.Set("seconds", JsonValue::Fixed(r.milliseconds, 3));
    if (r.seen.command == Command::kUpdate) {
      // "passed" alone cannot tell a box brought up to date from one that already was.
      c.Set("did", !r.outcome.passed        ? JsonValue()
                   : r.seen.buttonDisabled ? JsonValue("nothing")
                                           : JsonValue("updated"));
    }
    if (!r.outcome.passed && !r.outcome.step.empty()) c.Set("step", r.outcome.step);
    c.Set("status", r.seen.statusTexts.empty() ? std::string() : r.seen.statusTexts.back());
    JsonValue messages = JsonValue::MakeArray();
    for (const auto& m : r.messages) messages.Push(m);
    c.Set("messages", messages);
    c.Set("box_state", r.boxState ? JsonValue(*r.boxState) : JsonValue());
    if (r.seen.command == Command::kUpdate || r.seen.command == Command::kRestore) {
      c.Set("read_back", r.programmedFirmware ? JsonValue(r.readBack) : JsonValue());
    }
    if (!r.outcome.passed) {
      c.Set("code", r.outcome.resultCode ? JsonValue(*r.outcome.resultCode) : JsonValue());
      c.Set("reason", r.outcome.reason);
      if (!r.outcome.detail.empty()) c.Set("detail", r.outcome.detail);
    }
    if (r.seen.command == Command::kBackup || r.seen.command == Command::kRestore) {
      const std::optional<std::string>& path = r.seen.command == Command::kBackup ? m_o.backupFile : m_o.restoreFile;
      JsonValue file = JsonValue::MakeObject();
      file.Set("path", TextJson(path.value_or("")));
      file.Set("sha256", r.outcome.fileSha256 ? JsonValue(*r.outcome.fileSha256) : JsonValue());
      c.Set("file", file);
    }
    if (r.seen.command == Command::kTransmit) {
      JsonValue settings;
      if (r.transmitted) {
        settings = JsonValue::MakeObject();
        settings.Set("ip", r.transmitted->ip);
        settings.Set("mask", r.transmitted->mask);
        settings.Set("gateway", r.transmitted->gateway);
        settings.Set("host", r.transmitted->host);
        settings.Set("config", r.transmitted->config);
        // The name as the box's field for it holds it; without a host a
        // longer one is taken (its files are read from the whole path) and
        // the box keeps only its start.
        settings.Set("config_in_box", FirstBytesWholeCharacters(r.transmitted->config, kMaxSetupNameLength));
        settings.Set("no_gateway", MeansNoGateway(r.transmitted->gateway));
      }
      c.Set("settings", settings);
      JsonValue stored;
      if (r.stored) {
        stored = JsonValue::MakeObject();
        JsonValue config = JsonValue::MakeObject();
        config.Set("bytes", static_cast<int64_t>(r.stored->configBytes));
        config.Set("sha256", r.stored->configSha256);
        stored.Set("config", config);
        JsonValue registers = JsonValue::MakeObject();
        registers.Set("bytes", static_cast<int64_t>(r.stored->registerBytes));
        registers.Set("sha256", r.stored->registerSha256);
        stored.Set("registers", registers);
      }
      c.Set("stored", stored);
    }
    commands.Push(c);
  }
  doc.Set("commands", commands);
  JsonValue warnings = JsonValue::MakeArray();
  for (const auto& w : m_warnings) warnings.Push(w);
  doc.Set("warnings", warnings);
  doc.Set("exit", exitCode);
  return doc;
}

JsonValue Run::PlanJson() const {
  if (m_plan == nullptr) return JsonValue();
  JsonValue plan = JsonValue::MakeObject();
  plan.Set("file", m_planFile);
  plan.Set("sha256", TextJson(m_plan->sha256));
  plan.Set("line", m_planRow != nullptr ? JsonValue(m_planRow->line) : JsonValue());
  JsonValue row;
  if (m_planRow != nullptr) {
    row = JsonValue::MakeObject();
    row.Set("serial", m_planRow->serial);
    row.Set("ip", m_planRow->ip);
    row.Set("mask", m_planRow->mask);
    row.Set("gateway", m_planRow->gateway);
    row.Set("host", m_planRow->host);
    row.Set("config", m_planRow->config);
  }
  plan.Set("row", row);
  return plan;
}

bool Run::WriteRecord(int exitCode) {
  if (!m_o.json && !m_o.recordFile && !m_o.recordAppendFile && !m_o.recordDb) return true;
  const std::string record = Document(exitCode).Serialize() + "\n";
  bool whole = true;
  auto written = [this](const std::string& file) {
    m_unwrittenFiles.erase(std::find(m_unwrittenFiles.begin(), m_unwrittenFiles.end(), file));
    PrepareNote();
  };
  if (m_o.recordFile) {
    ReplacementFile file;
    if (!file.Open(*m_o.recordFile) || !file.Write(record.data(), record.size()) || !file.Commit()) {
      m_io.err << "zevlink-cli: --record: the JSON record was not written, " << *m_o.recordFile
               << " is as it was: " << file.Error() << '\n';
      whole = false;
    } else {
      written(*m_o.recordFile);
    }
  }
  if (m_o.recordAppendFile) {
    AppendWait wait;
    wait.limit = m_io.recordLockWait;
    // A stop that came before the wait is the one that ended the commands:
    // the record of a stopped run is still wanted. Only a stop during the
    // wait gives it up; a second Ctrl-C quits at once, as always.
    if (m_io.stop != nullptr && !m_io.stop->load()) wait.stop = m_io.stop;
    wait.onWait = [this] {
      m_io.err << "zevlink-cli: waiting for " << *m_o.recordAppendFile << ", locked by another program (at most "
               << LockWaitLimitText(m_io.recordLockWait) << ")\n"
               << std::flush;
    };
    std::string error;
    if (!AppendWholeLine(*m_o.recordAppendFile, record, error, wait)) {
      m_io.err << "zevlink-cli: --record-append: the JSON record was not appended: " << error << '\n';
      whole = false;
    } else {
      written(*m_o.recordAppendFile);
    }
  }
  // After the box's work and after the files: a database that is away
  // costs the run its time limit, and the record waits in the outbox.
  if (m_o.recordDb) {
    std::string line = record;
    line.pop_back();
    // A watch sends between boxes, from a thread of its own, so that no
    // box waits on the database; kept in its outbox, the record is safe.
    const bool kept = m_context != nullptr && m_context->keepRecord && m_context->keepRecord(line);
    if (!kept && !StoreInRecordDb(m_o, line, m_io.err, m_io.stop)) whole = false;
  }
  if (m_o.json) {
    std::string error;
    if (m_io.writeOut) {
      error = m_io.writeOut(record);
    } else if (!(m_io.out << record << std::flush)) {
      error = "the stream failed";
    }
    if (!error.empty()) {
      m_io.err << "zevlink-cli: --json: standard output did not take the whole JSON record: " << error << '\n';
      whole = false;
    } else {
      m_unwrittenOut = false;
      PrepareNote();
    }
  }
  m_io.err << std::flush;
  return whole;
}

}  // namespace zev::cli
