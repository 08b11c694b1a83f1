#include "cli/audit_identity.h"
#include "cli/station.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <thread>

#ifndef _WIN32
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "cli/mac_groups.h"
#include "cli/network_rules.h"
#include "cli/plan.h"
#include "cli/record_db.h"
#include "cli/record_files.h"
#include "cli/station_claims.h"
#include "cli/stop_note.h"
#include "cli/terminal_keys.h"
#include "firmware/firmware_update.h"
#include "firmware/maintenance_files.h"
#include "link/line_speeds.h"
#include "link/network_port.h"
#include "link/port_names.h"
#include "loader/box_session.h"
#include "procedures/box_procedures.h"
#include "text/terminal_text.h"
#include "text/utf8.h"

namespace zev::cli {

namespace {

using Clock = std::chrono::steady_clock;

// An idle port is asked whether a box answers at most this often.
constexpr auto kProbeInterval = std::chrono::seconds(1);
// How often the live table looks for something new to show.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// Whole lines of what is written, each handed to `sink` once complete; a
// last line without its end at Finish.
class LineBuffer : public std::streambuf {
 public:
  explicit LineBuffer(std::function<void(const std::string&)> sink) : m_sink(std::move(sink)) {}
  void Finish() {
    if (!m_line.empty()) m_sink(m_line);
    m_line.clear();
  }

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return 0;
    if (c == '\n') {
      m_sink(m_line);
      m_line.clear();
    } else {
      m_line += static_cast<char>(c);
    }
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; ++i) overflow(static_cast<unsigned char>(s[i]));
    return n;
  }

 private:
  std::function<void(const std::string&)> m_sink;
  std::string m_line;
};

// One port of the station: its row of the table, and the boxes served on it.
// The row is the port's own; the display only reads it, under its lock.
struct PortSlot {
  std::string port;
  std::mutex mutex;
  StationRow row;
  bool running = false;
  Clock::time_point started;
  std::vector<BoxRunSummary> served;
};

// The size of the terminal on standard output: a table line that wrapped,
// or a table taller than the screen, would throw the redraw off.
struct TerminalSize {
  size_t columns = 80, rows = 24;
  bool operator==(const TerminalSize& o) const { return columns == o.columns && rows == o.rows; }
};
TerminalSize TerminalSizeNow() {
  TerminalSize size;
  auto fromEnv = [](const char* name, int low, size_t fallback) {
    const char* text = std::getenv(name);
    const int n = text != nullptr ? std::atoi(text) : 0;
    return n >= low && n <= 1000 ? static_cast<size_t>(n) : fallback;
  };
  size.columns = fromEnv("COLUMNS", 40, 80);
  size.rows = fromEnv("LINES", 3, 24);
#ifndef _WIN32
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0) {
    if (ws.ws_col >= 40) size.columns = ws.ws_col;
    if (ws.ws_row >= 3) size.rows = ws.ws_row;
  }
#endif
  return size;
}

// Where the boxes' texts go: off a terminal each line with its port in
// front, on one a live table with the boxes' messages above it. One line
// is written at a time, so lines of different boxes never mix.
class Display {
 public:
  // `notesToErr`: standard output holds only records (--json). `footer`
  // gives the lines under the table's rows (the totals, what was asked).
  Display(CliIo& io, bool table, bool notesToErr, std::vector<std::unique_ptr<PortSlot>>& slots,
          std::function<std::vector<std::string>()> footer)
      : m_io(io), m_table(table), m_notesToErr(notesToErr), m_slots(slots), m_footer(std::move(footer)) {
    m_size = TerminalSizeNow();
  }

  bool Table() const { return m_table; }

  void BoxOut(const PortSlot& slot, const std::string& line) {
    if (m_table) return;  // the table shows the status
    std::lock_guard<std::mutex> lock(m_mutex);
    m_io.out << slot.port << ": " << line << '\n' << std::flush;
  }
  void BoxErr(const PortSlot& slot, const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_table) {
      if (!line.empty()) m_messages.push_back(slot.port + ": " + line);
      return;
    }
    m_io.err << slot.port << ": " << line << '\n' << std::flush;
  }
  // A line of the station's own about a port, off a terminal.
  void PortNote(const PortSlot& slot, const std::string& line) {
    if (m_table) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    (m_notesToErr ? m_io.err : m_io.out) << slot.port << ": " << line << '\n' << std::flush;
  }
  // A line of the station's own: above the table, or on standard error.
  void Note(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_table) {
      m_messages.push_back(line);
      return;
    }
    m_io.err << line << '\n' << std::flush;
  }
  // A box's JSON record, whole, on standard output.
  std::string WriteRecord(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_io.writeOut) return m_io.writeOut(bytes);
    if (!(m_io.out << bytes << std::flush)) return "the stream failed";
    return {};
  }

  // Redraws the table when it shows something new, until `done`.
  void RenderUntil(const std::atomic<bool>& done) {
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    while (!done.load()) {
      m_wake.wait_for(lock, kRedrawInterval, [&] { return done.load(); });
      Render();
    }
    Render();
  }
  void WakeRenderer() { m_wake.notify_all(); }

 private:
  void Render() {
    if (!m_table) return;
    std::vector<StationRow> rows;
    const Clock::time_point now = Clock::now();
    for (const auto& slot : m_slots) {
      std::lock_guard<std::mutex> lock(slot->mutex);
      StationRow row = slot->row;
      if (slot->running) row.seconds = std::chrono::duration<double>(now - slot->started).count();
      rows.push_back(row);
    }
    std::vector<std::string> messages;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      messages.swap(m_messages);
    }
    // A terminal made smaller reflows what is on it: the old table can no
    // longer be found line by line, so a new one starts below it.
    const TerminalSize size = TerminalSizeNow();
    if (!(size == m_size)) {
      m_size = size;
      m_drawn = 0;
      m_lastTable.clear();
    }
    // One line stays free for the cursor below the table.
    const std::vector<std::string> lines =
        StationTableLines(rows, m_size.columns, m_size.rows - 1, m_footer ? m_footer() : std::vector<std::string>{});
    std::string table;
    for (const auto& line : lines) table += "\r" + line + "\033[K\n";
    if (messages.empty() && table == m_lastTable) return;
    // Back to the table's first line, the new messages over it, then the
    // table again below them: each line is overwritten, never blanked first.
    std::string frame;
    if (m_drawn > 0) frame += "\r\033[" + std::to_string(m_drawn) + "A";
    for (const auto& m : messages) frame += "\r" + m + "\033[K\n";
    frame += table;
    // A table shorter than the last one leaves no old line below it.
    if (messages.size() + lines.size() < m_drawn) frame += "\033[J";
    m_drawn = lines.size();
    m_lastTable = table;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_io.out << frame << std::flush;
  }

  CliIo& m_io;
  const bool m_table;
  const bool m_notesToErr;
  std::vector<std::unique_ptr<PortSlot>>& m_slots;
  std::function<std::vector<std::string>()> m_footer;
  TerminalSize m_size;
  std::mutex m_mutex;  // the streams, and the messages waiting for the table
  std::vector<std::string> m_messages;
  std::mutex m_wakeMutex;
  std::condition_variable m_wake;
  size_t m_drawn = 0;
  std::string m_lastTable;
};

// "1:05" for 65 seconds.
std::string MinutesSeconds(double seconds) {
  const long s = static_cast<long>(seconds);
  std::string ss = std::to_string(s % 60);
  return std::to_string(s / 60) + ":" + (ss.size() < 2 ? "0" + ss : ss);
}

size_t Width(const std::string& text) { return static_cast<size_t>(std::max(0, CharacterCount(text))); }

// `text` cut or padded to `width` characters.
std::string Cell(const std::string& text, size_t width) {
  const size_t n = Width(text);
  if (n > width) return FirstCharacters(text, static_cast<int>(width));
  return text + std::string(width - n, ' ');
}

bool Stopped(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(); }

// Waits until `until`, or less when `halted` says so.
void SleepUntil(Clock::time_point until, const std::function<bool()>& halted) {
  while (!halted()) {
    const Clock::time_point now = Clock::now();
    if (now >= until) return;
    std::this_thread::sleep_for(std::min<Clock::duration>(until - now, std::chrono::milliseconds(50)));
  }
}

// "2026-12-14 09:00:01" (or "09:00:01" without the date), local time.
std::string LocalTimeText(std::time_t t, bool withDate) {
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  char text[32];
  std::strftime(text, sizeof text, withDate ? "%Y-%m-%d %H:%M:%S" : "%H:%M:%S", &local);
  return text;
}

enum class ProbeResult { kNoPort, kSilent, kAnswered };

// One quiet round of Connect: whether a loader answers on `port`, and with
// which serial number. The box is left in its loader, not handed back: a
// box already served must not be started again, and a new one is served
// by a run of its own.
ProbeResult ProbePort(const std::string& port, uint32_t speed, const std::atomic<bool>* stop, std::string& serial) {
  std::unique_ptr<BoxSession> session = MakeSystemSession(stop);
  BoxObserver quiet;
  TargetIdentity identity;
  ConnectInput input;
  input.port = port;
  input.speed = speed;
  input.attempts = 1;
  const Outcome outcome = ConnectBox(*session, input, identity, quiet);
  session->Link().CloseLink();
  if (outcome.passed) {
    serial = identity.serialNumber;
    return ProbeResult::kAnswered;
  }
  // An adapter that is not there (or went while it was asked) has no box.
  const Step step = outcome.failure.step;
  if (step == Step::kOpenPort || step == Step::kConnectionLost) return ProbeResult::kNoPort;
  return ProbeResult::kSilent;
}

}  // namespace

std::string StationStopNote(const std::vector<std::string>& owing, const std::vector<std::string>& files,
                            bool standardOutput) {
  const std::string state =
      "zevlink-cli: quit at once: the boxes still at work may be left part-way: run the commands again on every box "
      "that did not pass";
  if (owing.empty() || (files.empty() && !standardOutput)) return state + "\n";
  std::string ports;
  for (size_t i = 0; i < owing.size(); ++i) {
    if (i > 0) ports += i + 1 == owing.size() ? " and " : ", ";
    ports += owing[i];
  }
  const std::string box = owing.size() == 1 ? " of the box on " : " of the boxes on ";
  std::string note = state + "; " + UnwrittenRecordText(files, standardOutput, box + ports, owing.size()) + "\n";
  // Cut off, a list of ports would name some boxes and silently drop others.
  if (note.size() > kStopNoteSize) {
    note = state + "; " +
           UnwrittenRecordText(files, standardOutput, " of " + std::to_string(owing.size()) + " boxes still at work",
                               owing.size()) +
           "\n";
  }
  return note;
}

namespace {

class Station {
 public:
  Station(const CliOptions& options, CliIo& io, BoxRunContext shared, std::vector<std::unique_ptr<PortSlot>>& slots)
      : m_o(options), m_io(io), m_shared(std::move(shared)), m_slots(slots),
        m_signals(io.watchSignals != nullptr ? *io.watchSignals : m_ownSignals),
        m_display(io, io.stdoutIsTerminal && !options.json && !options.quiet, options.json, slots,
                  [this] { return Footer(); }) {
    // Without --watch every port's box is served once: each record is owed
    // from the start. A watch owes one only while a box is at work.
    if (!m_o.watch) {
      for (const auto& slot : m_slots) m_owing.push_back(slot->port);
    }
    PrepareNote();
  }

  // Serves every port on a thread of its own; returns once all are done.
  void Serve() {
    m_started = Clock::now();
    m_startedAt = std::time(nullptr);
    // The table says what was asked; a line of the handler's own would be
    // drawn over, or push the table down and leave a copy of it above.
    m_signals.tableShowsStop.store(m_display.Table());
    if (m_o.watch) m_signals.termFinishes.store(true);
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    threads.reserve(m_slots.size());
    for (auto& slot : m_slots) {
      threads.emplace_back([this, &slot] {
        if (m_o.watch) {
          Watch(*slot);
        } else {
          ServeBox(*slot);
        }
      });
    }
    std::thread renderer;
    if (m_display.Table()) renderer = std::thread([this, &done] { m_display.RenderUntil(done); });
    std::thread keys;
    if (m_o.watch && m_io.stdinIsTerminal) keys = std::thread([this, &done] { ReadKeys(done); });
    std::thread sender;
    if (SendsInBackground()) sender = std::thread([this] { SendRecords(); });
    for (auto& t : threads) t.join();
    if (sender.joinable()) {
      {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        m_sendFinal = true;
      }
      m_sendWake.notify_all();
      sender.join();
    }
    done.store(true);
    if (keys.joinable()) keys.join();
    if (renderer.joinable()) {
      m_display.WakeRenderer();
      renderer.join();
    }
    m_signals.termFinishes.store(false);
    m_signals.tableShowsStop.store(false);
    m_endedAt = std::time(nullptr);
  }

  WatchSession Session() const { return {LocalTimeText(m_startedAt, true), LocalTimeText(m_endedAt, true)}; }

 private:
  // Under a watch the record database is sent its records between boxes,
  // from a thread of its own: a database that is away costs no box, and
  // no port, its time limit.
  bool SendsInBackground() const { return m_o.watch && m_o.recordDb.has_value(); }

  void WakeSender() {
    {
      std::lock_guard<std::mutex> lock(m_sendMutex);
      m_sendDue = true;
    }
    m_sendWake.notify_all();
  }

  // Sends the outbox whenever a box kept a record there, and again every
  // few seconds while the database is away; once more when the watch ends
  // (also after a stop: each statement has its time limit, and a second
  // Ctrl-C still quits at once). Says once when records have to wait, and
  // once when they went in after all.
  void SendRecords() {
    constexpr auto kRetry = std::chrono::seconds(5);
    bool waiting = false;
    while (true) {
      bool final = false;
      {
        std::unique_lock<std::mutex> lock(m_sendMutex);
        m_sendWake.wait_for(lock, kRetry, [this] { return m_sendDue || m_sendFinal; });
        final = m_sendFinal;
        const bool due = m_sendDue || waiting || final;
        m_sendDue = false;
        if (!due) continue;
      }
      const std::atomic<bool>* stop = final && Stopped(m_io.stop) ? nullptr : m_io.stop;
      const OutboxSent sent = SendOutbox(m_o, stop);
      if (sent.left > 0 && (!waiting || final)) {
        m_display.Note("zevlink-cli: the database could not take the records (" + TerminalSafe(sent.reason) +
                       "): " + std::to_string(sent.left) + (sent.left == 1 ? " record" : " records") + " kept in " +
                       sent.outbox +
                       (final ? "; zevlink-cli records push, or the next run, sends them" : "; sent again every 5 s"));
      } else if (sent.left == 0 && waiting) {
        m_display.Note("zevlink-cli: the records kept in " + sent.outbox + " are stored");
      }
      waiting = sent.left > 0;
      if (final) return;
    }
  }

  // A new box is not taken once the watch is asked to end.
  bool Finishing() const { return m_signals.finish.load(); }
  bool Halted() const { return Stopped(m_io.stop) || Finishing(); }

  // "q" ends the shift as SIGTERM does; the terminal gets its mode back
  // however the run ends (the handlers restore it on a quit at once).
  void ReadKeys(const std::atomic<bool>& done) {
    TerminalKeys keys;
    if (!keys.Start()) return;
    while (!done.load()) {
      const std::optional<char> key = keys.Next(std::chrono::milliseconds(100));
      if (!key || (*key != 'q' && *key != 'Q') || Stopped(m_io.stop)) continue;
      if (!m_signals.finish.exchange(true)) {
        // The table's last line says so; off it, a line of its own.
        if (!m_display.Table()) {
          m_display.Note("zevlink-cli: finishing: no new box is taken; the boxes at work finish their commands");
        }
        m_display.WakeRenderer();
      }
    }
  }

  // The lines under the table: the running totals of a watch, then what
  // the user asked for, which must never be drawn over.
  std::vector<std::string> Footer() {
    std::vector<std::string> lines;
    if (m_o.watch) {
      std::vector<BoxRunSummary> runs;
      for (const auto& slot : m_slots) {
        std::lock_guard<std::mutex> lock(slot->mutex);
        runs.insert(runs.end(), slot->served.begin(), slot->served.end());
      }
      lines.push_back(WatchTotalsLine(CountRuns(runs), LocalTimeText(m_startedAt, false),
                                      std::chrono::duration<double>(Clock::now() - m_started).count()));
    }
    if (Stopped(m_io.stop)) {
      lines.push_back("stopping: every box after its request on the wire \xE2\x80\x94 Ctrl-C again quits at once");
    } else if (Finishing()) {
      lines.push_back(
          "finishing: no new box is taken; the boxes at work finish their commands \xE2\x80\x94 Ctrl-C stops them");
    }
    return lines;
  }

  void SetPhase(PortSlot& slot, const std::string& phase, int percent) {
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.row.phase = phase;
    slot.row.percent = percent;
  }
  // The port has no box (yet, or any more): the row shows nothing of the last one.
  void SetWaiting(PortSlot& slot) {
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.row = StationRow{};
    slot.row.port = slot.port;
    slot.row.phase = "waiting for a box";
  }

  BoxRunSummary ServeBox(PortSlot& slot) {
    CliOptions o = m_o;
    o.port = slot.port;
    o.ports = {slot.port};
    o.portsFile.reset();
    o.watch = false;
    LineBuffer outBuffer([this, &slot](const std::string& line) { m_display.BoxOut(slot, line); });
    LineBuffer errBuffer([this, &slot](const std::string& line) { m_display.BoxErr(slot, line); });
    std::ostream out(&outBuffer);
    std::ostream err(&errBuffer);
    // No box may ask the terminal: the options answer every question.
    CliIo io{out, err, false, false, nullptr};
    io.writeOut = [this](const std::string& bytes) { return m_display.WriteRecord(bytes); };
    io.stop = m_io.stop;
    BoxRunContext context = m_shared;
    context.onStatus = [this, &slot](const std::string& text, const std::string& phase, int percent) {
      SetPhase(slot, percent >= 0 ? phase : text, percent);
    };
    context.onSerial = [&slot](const std::string& serial) {
      std::lock_guard<std::mutex> lock(slot.mutex);
      slot.row.serial = serial;
    };
    if (SendsInBackground()) {
      context.keepRecord = [this](const std::string& record) {
        std::string error;
        if (!KeepRecordForSending(record, error)) return false;
        WakeSender();
        return true;
      };
    }
    context.claimSerial = [this, &slot](const std::string& serial) {
      const std::optional<std::string> servedOn = m_claims.Claim(serial, slot.port);
      if (!servedOn) return std::string();
      return "serial " + serial + " is being served on " + *servedOn + " while the box on " + slot.port +
             " reports it too: two boxes report one serial number; this box was left as it came";
    };
    {
      std::lock_guard<std::mutex> lock(slot.mutex);
      slot.row = StationRow{};
      slot.row.port = slot.port;
      slot.running = true;
      slot.started = Clock::now();
    }
    Owe(slot.port, true);
    BoxRunSummary summary = RunBox(o, io, context);
    // Its commands have ended: the box may be served again, here or on
    // another port.
    m_claims.Release(slot.port);
    Owe(slot.port, false);
    outBuffer.Finish();
    errBuffer.Finish();
    {
      std::lock_guard<std::mutex> lock(slot.mutex);
      slot.running = false;
      // Read from a metre away: the phase says in a word how it ended.
      slot.row.phase = summary.stopped ? "stopped" : summary.passed ? "finished" : "failed";
      slot.row.percent = -1;
      slot.row.seconds = summary.seconds;
      if (!summary.serial.empty()) slot.row.serial = summary.serial;
      const std::string verdict = RunVerdict(summary);
      slot.row.result = verdict == "already up to date" ? "up to date" : verdict;
      slot.row.failedCommand = summary.failedCommand;
      slot.row.code = summary.resultCode;
      slot.row.boxState = summary.boxState;
      slot.served.push_back(summary);
    }
    return summary;
  }

  // Box after box until stopped or asked to finish: a box is served once,
  // when a loader first answers with its serial number; it has left when
  // the port vanishes, when a loader answers with another serial number,
  // or when its run lost the connection (it went during the run, and one
  // that answers again, erased perhaps, is served again).
  void Watch(PortSlot& slot) {
    const int index = ListedPortIndex(slot.port);
    const std::string portName = index >= 0 ? PortName(index) : slot.port;
    const int speedIndex = m_o.speedIndex.value_or(m_shared.settings.speedIndex);
    const uint32_t speed = LineSpeedForIndex(speedIndex);
    // The serial number last served here ("" for a box that gave none);
    // unset once the box has left.
    std::optional<std::string> lastServed;
    SetWaiting(slot);
    m_display.PortNote(slot, "waiting for a box");
    while (!Halted()) {
      const Clock::time_point probeStart = Clock::now();
      std::string serial;
      const ProbeResult probe = ProbePort(portName, speed, m_io.stop, serial);
      if (Halted()) break;
      if (probe == ProbeResult::kNoPort) {
        if (lastServed) {
          m_display.PortNote(slot, "the box " + TerminalSafe(*lastServed) + " has left (the port is gone)");
          m_display.PortNote(slot, "waiting for a box");
          SetWaiting(slot);
        }
        lastServed.reset();
      } else if (probe == ProbeResult::kAnswered && serial != lastServed) {
        if (lastServed) m_display.PortNote(slot, "the box " + TerminalSafe(*lastServed) + " has left");
        const BoxRunSummary s = ServeBox(slot);
        m_display.PortNote(slot, "box " + (s.serial.empty() ? std::string("?") : TerminalSafe(s.serial)) + ": " +
                                     TerminalSafe(RunVerdict(s)) + " (" + MinutesSeconds(s.seconds) + ")");
        // Served once, also when it failed: the technician decides about a
        // second try by plugging it in again, and a box whose flash cannot
        // be programmed is not erased in a loop. A run that never reached
        // the box (its Connect failed) read no serial number; the box is
        // asked again then. One that lost the box has seen it leave.
        if (s.connectionLost) {
          m_display.PortNote(slot, "the box " + TerminalSafe(s.serial) + " has left (the connection was lost)");
          m_display.PortNote(slot, "waiting for a box");
          lastServed.reset();
        } else if (s.connected) {
          lastServed = s.serial;
        }
      }
      SleepUntil(probeStart + kProbeInterval, [this] { return Halted(); });
    }
    // The row keeps what the port last did; a port with no box says it stopped.
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (slot.row.result.empty()) slot.row.phase = "stopped";
  }

  // Whether the box on `port` still owes its record (its run has not ended).
  void Owe(const std::string& port, bool owes) {
    std::lock_guard<std::mutex> lock(m_noteMutex);
    auto it = std::find(m_owing.begin(), m_owing.end(), port);
    if (owes && it == m_owing.end()) m_owing.push_back(port);
    if (!owes && it != m_owing.end()) m_owing.erase(it);
    PrepareNoteLocked();
  }
  void PrepareNote() {
    std::lock_guard<std::mutex> lock(m_noteMutex);
    PrepareNoteLocked();
  }
  // The note has one writer at a time: the boxes' threads take turns.
  void PrepareNoteLocked() { PrepareStopNote(StationStopNote(m_owing, RecordFiles(m_o), m_o.json)); }

  const CliOptions& m_o;
  CliIo& m_io;
  BoxRunContext m_shared;
  std::vector<std::unique_ptr<PortSlot>>& m_slots;
  WatchSignals m_ownSignals;
  WatchSignals& m_signals;
  Display m_display;
  Clock::time_point m_started;
  std::time_t m_startedAt = 0, m_endedAt = 0;
  std::mutex m_sendMutex;
  std::condition_variable m_sendWake;
  bool m_sendDue = false, m_sendFinal = false;
  std::mutex m_noteMutex;
  // The ports whose box's record is still owed, in the order they began.
  std::vector<std::string> m_owing;
  // The serial numbers being served, by port.
  SerialClaims m_claims;
};

}  // namespace

namespace {

// The last `n` characters of `text`.
std::string LastCharacters(const std::string& text, size_t n) {
  const size_t count = Width(text);
  if (count <= n) return text;
  return text.substr(FirstCharacters(text, static_cast<int>(count - n)).size());
}

// The byte count of the start that `a` and `b` share, ending on a
// character's boundary.
size_t SharedStart(const std::string& a, const std::string& b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  while (n > 0 && n < a.size() && (static_cast<unsigned char>(a[n]) & 0xC0) == 0x80) --n;
  return n;
}
size_t SharedEnd(const std::string& a, const std::string& b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[a.size() - 1 - n] == b[b.size() - 1 - n]) ++n;
  // Not into the middle of a character: the cut is after a whole one.
  while (n > 0 && (static_cast<unsigned char>(a[a.size() - n]) & 0xC0) == 0x80) --n;
  return n;
}

std::string LastPathElement(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos || slash + 1 == path.size()) return path;
  return path.substr(slash + 1);
}

// The part of a system's answer after its last ": " ("run update again"
// of "firmware erased: run update again").
std::string WhatToDo(const std::string& state) {
  const size_t colon = state.rfind(": ");
  return colon == std::string::npos ? state : state.substr(colon + 2);
}

}  // namespace

std::vector<std::string> PortLabels(const std::vector<std::string>& ports, size_t width) {
  constexpr size_t kMinimum = 4;
  width = std::max(width, kMinimum);
  std::vector<std::string> labels = ports;
  std::vector<size_t> longOnes;
  for (size_t i = 0; i < ports.size(); ++i) {
    if (Width(ports[i]) > width) longOnes.push_back(i);
  }
  if (longOnes.empty()) return labels;
  // The folder (/dev/serial/by-id/) is the same for every port of a kind;
  // the device's own name is what tells them apart.
  std::vector<std::string> names;
  for (size_t i : longOnes) names.push_back(LastPathElement(ports[i]));
  // What the long names share at their start and end tells none apart.
  size_t start = std::string::npos, end = std::string::npos;
  for (size_t k = 1; k < names.size(); ++k) {
    start = std::min(start, SharedStart(names[0], names[k]));
    end = std::min(end, SharedEnd(names[0], names[k]));
  }
  for (size_t k = 0; k < names.size(); ++k) {
    const std::string& name = names[k];
    std::string label;
    if (Width(name) <= width) {
      label = name;
    } else if (names.size() == 1 || Width(name.substr(std::min(start, name.size()))) <= width - 2) {
      // The tail, which holds all that differs.
      label = ".." + LastCharacters(name, width - 2);
    } else {
      // What differs ends before the shared tail: the name up to there.
      const size_t differEnd = end < name.size() ? name.size() - end : name.size();
      label = ".." + LastCharacters(name.substr(0, differEnd), width - 2);
    }
    labels[longOnes[k]] = label;
  }
  // A label that another port's also reads is no help: those get the
  // tail of their whole name.
  for (size_t i = 0; i < labels.size(); ++i) {
    for (size_t j = 0; j < labels.size(); ++j) {
      if (i != j && labels[i] == labels[j] && Width(ports[i]) > width) {
        labels[i] = ".." + LastCharacters(ports[i], width - 2);
      }
    }
  }
  return labels;
}

std::string FitResult(const StationRow& row, size_t width) {
  std::vector<std::string> forms{row.result};
  const std::string code = row.code ? " (" + std::to_string(*row.code) + ")" : "";
  if (!row.failedCommand.empty()) {
    const std::string head = row.failedCommand + " failed" + code;
    if (!row.boxState.empty()) {
      forms.push_back(head + "; " + row.boxState);
      forms.push_back("failed" + code + ": " + WhatToDo(row.boxState));
      // The phase beside it says "failed".
      if (!code.empty()) forms.push_back(code.substr(1) + ": " + WhatToDo(row.boxState));
    }
    forms.push_back(head);
    forms.push_back("failed" + code);
  } else if (row.result.rfind("interrupted: ", 0) == 0) {
    forms.push_back("stopped: " + WhatToDo(row.result));
    forms.push_back("stopped");
  }
  for (const std::string& form : forms) {
    if (Width(form) <= width) return form;
  }
  // Only a column narrower than the shortest form cuts.
  return FirstCharacters(forms.back(), static_cast<int>(width));
}

std::vector<std::string> StationTableLines(const std::vector<StationRow>& rows, size_t width, size_t height,
                                           const std::vector<std::string>& footer) {
  const size_t usable = width > 1 ? width - 1 : 1;
  auto cut = [usable](std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return Width(text) > usable ? FirstCharacters(text, static_cast<int>(usable)) : text;
  };
  auto timeText = [](const StationRow& r) { return r.seconds > 0 ? MinutesSeconds(r.seconds) : std::string(); };
  size_t portNeed = 4, serialWidth = 6, timeWidth = 4, phaseWidth = 5, resultNeed = 6;
  std::vector<std::string> ports;
  for (const auto& r : rows) {
    ports.push_back(r.port);
    portNeed = std::max(portNeed, Width(r.port));
    serialWidth = std::max(serialWidth, Width(TerminalSafe(r.serial)));
    timeWidth = std::max(timeWidth, Width(timeText(r)));
    // A row at work has no result yet: its phase runs on into that column.
    if (!r.result.empty()) {
      phaseWidth = std::max(phaseWidth, Width(r.phase));
      resultNeed = std::max(resultNeed, Width(TerminalSafe(r.result)));
    }
  }
  serialWidth = std::min<size_t>(serialWidth, 16);
  phaseWidth = std::min<size_t>(phaseWidth, 16);
  constexpr size_t kPercentWidth = 4, kGap = 2;
  // What a row needs after its time: a phase at work, or a phase and a result.
  size_t tailNeed = phaseWidth + kGap + resultNeed;
  for (const auto& r : rows) {
    if (r.result.empty()) tailNeed = std::max(tailNeed, Width(r.phase));
  }
  // Short of room, the port gets what is left beside a tail that holds a
  // phase at work or a short result with its code and what to do; so the
  // port's column keeps its width as boxes finish.
  constexpr size_t kShortTail = 36, kShortPort = 12;
  const size_t fixed = serialWidth + kPercentWidth + timeWidth + 4 * kGap;
  const size_t rest = usable > fixed ? usable - fixed : 0;
  size_t portWidth = portNeed;
  if (portNeed + tailNeed > rest) {
    portWidth = std::min(portNeed, std::max(std::min(portNeed, kShortPort), rest > kShortTail ? rest - kShortTail : 0));
  }
  const size_t tailWidth = rest > portWidth ? rest - portWidth : 0;
  const size_t resultWidth = tailWidth > phaseWidth + kGap ? tailWidth - phaseWidth - kGap : 0;
  const std::vector<std::string> labels = PortLabels(ports, portWidth);
  const std::string gap(kGap, ' ');
  auto line = [&](const std::string& port, const std::string& serial, const std::string& percent,
                  const std::string& time, const std::string& phase, const std::string& result) {
    std::string text = Cell(port, portWidth) + gap + Cell(serial, serialWidth) + gap + Cell(percent, kPercentWidth) +
                       gap + Cell(time, timeWidth) + gap;
    if (result.empty()) return cut(text + Cell(phase, phaseWidth + kGap + resultWidth));
    return cut(text + Cell(phase, phaseWidth) + gap + result);
  };
  std::vector<std::string> lines;
  lines.push_back(line("PORT", "SERIAL", "%", "TIME", "PHASE", "RESULT"));
  // The header, the footer, then as many rows as fit with a line that
  // counts the rest.
  const size_t fits = 1 + rows.size() + footer.size();
  const size_t shown = height == 0 || fits <= height
                           ? rows.size()
                           : std::max(height, 3 + footer.size()) - 2 - footer.size();
  for (size_t i = 0; i < shown; ++i) {
    const StationRow& r = rows[i];
    StationRow safe = r;
    safe.result = TerminalSafe(r.result);
    safe.boxState = TerminalSafe(r.boxState);
    lines.push_back(line(labels[i], TerminalSafe(r.serial), r.percent >= 0 ? std::to_string(r.percent) + "%" : "",
                         timeText(r), r.phase, r.result.empty() ? "" : FitResult(safe, resultWidth)));
  }
  if (shown < rows.size()) {
    lines.push_back(cut("... " + std::to_string(rows.size() - shown) +
                        " more ports than the terminal has lines: the summary at the end lists every box"));
  }
  for (const std::string& f : footer) lines.push_back(cut(f));
  return lines;
}

std::string RunVerdict(const BoxRunSummary& s) {
  if (!s.passed) return s.result;
  return s.alreadyUpToDate && !s.changedBox ? "already up to date" : "passed";
}

StationTotals CountRuns(const std::vector<BoxRunSummary>& runs) {
  StationTotals t;
  std::vector<std::string> serials;
  for (const auto& s : runs) {
    ++t.runs;
    // A run that read no serial number served no box that can be told.
    if (!s.serial.empty() && std::find(serials.begin(), serials.end(), s.serial) == serials.end()) {
      serials.push_back(s.serial);
    }
    if (s.passed) ++t.passed;
    else if (s.stopped) ++t.stopped;
    else ++t.failed;
    if (s.passed && s.alreadyUpToDate && !s.changedBox) ++t.upToDate;
  }
  t.boxes = serials.size();
  return t;
}

namespace {

std::string Counted(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string RunCounts(const StationTotals& t) {
  std::string text = std::to_string(t.passed) + " passed, " + std::to_string(t.failed) + " failed";
  if (t.stopped > 0) text += ", " + std::to_string(t.stopped) + " stopped";
  return text;
}

}  // namespace

std::string WatchTotalsLine(const StationTotals& t, const std::string& since, double seconds) {
  std::string line = "since " + since + ": " + Counted(t.boxes, "box", "boxes") + ", " + Counted(t.runs, "run", "runs") +
                     ": " + RunCounts(t);
  // A rate over the first minute says little.
  if (seconds >= 60) {
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", static_cast<double>(t.boxes) * 3600.0 / seconds);
    line += std::string("; ") + rate + " boxes/hour";
  }
  return line;
}

std::vector<std::string> StationSummaryLines(const std::vector<std::pair<std::string, BoxRunSummary>>& boxes,
                                             const WatchSession* session) {
  std::vector<std::string> lines;
  if (boxes.empty()) {
    lines.push_back("no box was served");
    if (session != nullptr) lines.push_back("session " + session->start + " to " + session->end + ": no box");
    return lines;
  }
  size_t portWidth = 4, serialWidth = 6, doneWidth = 4;
  for (const auto& [port, s] : boxes) {
    portWidth = std::max(portWidth, Width(port));
    serialWidth = std::max(serialWidth, Width(s.serial));
    doneWidth = std::max(doneWidth, Width(s.done));
  }
  auto line = [&](const std::string& port, const std::string& serial, const std::string& done,
                  const std::string& time, const std::string& result) {
    std::string text = Cell(port, portWidth) + "  " + Cell(serial, serialWidth) + "  " + Cell(done, doneWidth) + "  " +
                       Cell(time, 6) + "  " + result;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  };
  lines.push_back(line("PORT", "SERIAL", "DONE", "TIME", "RESULT"));
  std::vector<BoxRunSummary> runs;
  for (const auto& [port, s] : boxes) {
    lines.push_back(line(port, s.serial.empty() ? "-" : TerminalSafe(s.serial), s.done, MinutesSeconds(s.seconds),
                         s.passed ? "passed" : TerminalSafe(s.result)));
    // Under the box they are about, so that a passed box's warning is seen.
    for (const std::string& w : s.warnings) lines.push_back("  warning: " + TerminalSafe(w));
    runs.push_back(s);
  }
  const StationTotals t = CountRuns(runs);
  std::string totals;
  if (session != nullptr) {
    totals = "session " + session->start + " to " + session->end + ": " + Counted(t.boxes, "box", "boxes") + ", " +
             Counted(t.runs, "run", "runs") + ": " + RunCounts(t);
  } else {
    totals = Counted(t.runs, "box", "boxes") + ": " + RunCounts(t);
  }
  if (t.upToDate > 0) totals += " (" + std::to_string(t.upToDate) + " already up to date)";
  lines.push_back(totals);
  return lines;
}

int StationExitCode(const std::vector<BoxRunSummary>& summaries) {
  bool stopped = false;
  std::optional<int> code;
  bool mixed = false;
  for (const auto& s : summaries) {
    if (s.stopped && !s.passed) {
      stopped = true;
    } else if (!s.passed) {
      if (!code) code = s.exitCode;
      else if (*code != s.exitCode) mixed = true;
    }
  }
  if (stopped) return kExitInterrupted;
  if (!code) return kExitPassed;
  return mixed ? kExitFailed : *code;
}

namespace {

// Whether two device paths open one device. A link and its target, or two
// links to one node, have different names: the system says what each is.
// std::filesystem::equivalent cannot be asked: it gives up on two
// character devices, which every serial port is.
bool OneDevice(const std::string& a, const std::string& b) {
  if (a == b) return true;
  // Two URLs of one server port are one port, whatever their host names.
  if (IsNetworkPortName(a) || IsNetworkPortName(b)) {
    return IsNetworkPortName(a) && IsNetworkPortName(b) && SameNetworkPort(a, b);
  }
#ifdef _WIN32
  // COM names were made alike by ResolvePort; there is nothing to follow.
  return false;
#else
  struct stat sa {};
  struct stat sb {};
  // A path that is not there (yet) can only be told by its name.
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  // Two nodes of one device (a copy made with mknod, or another devtmpfs)
  // are different files but one port.
  if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) return sa.st_rdev == sb.st_rdev;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
#endif
}

}  // namespace

std::string SharedDeviceError(const std::vector<std::string>& ports, const PortMap& map) {
  std::vector<std::string> devices;
  for (const std::string& p : ports) devices.push_back(ResolvePort(p, map).device);
  for (size_t i = 0; i < ports.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (OneDevice(devices[j], devices[i])) {
        return ports[j] + " and " + ports[i] + " are one port (" + devices[j] + ")";
      }
    }
  }
  return "";
}

std::vector<std::string> StationSharedMacLines(const std::vector<std::pair<std::string, BoxRunSummary>>& boxes) {
  std::vector<std::string> serials;
  std::map<std::string, std::vector<std::string>> ports;
  for (const auto& [port, s] : boxes) {
    // A box that was not reached told nothing reliable of itself.
    if (!s.connected || s.serial.empty()) continue;
    serials.push_back(s.serial);
    std::vector<std::string>& where = ports[s.serial];
    if (std::find(where.begin(), where.end(), port) == where.end()) where.push_back(port);
  }
  std::vector<std::string> lines;
  for (const MacGroup& group : SharedMacGroups(serials)) {
    std::vector<std::string> where;
    for (const std::string& serial : group.serials) {
      std::string on;
      for (const std::string& port : ports[serial]) on += (on.empty() ? " (" : ", ") + port;
      where.push_back(on + ")");
    }
    lines.push_back("warning: " + TerminalSafe(SharedMacText(group, where)));
  }
  return lines;
}

int RunStation(const CliOptions& options, const Plan* plan, CliIo& io) {
  std::vector<std::string> ports = options.ports;
  if (options.portsFile) {
    std::string error;
    std::optional<std::vector<std::string>> listed = ReadPortsFile(*options.portsFile, error);
    if (!listed) {
      io.err << "zevlink-cli: " << error << '\n';
      return kExitUsage;
    }
    for (const std::string& p : *listed) {
      if (std::find(ports.begin(), ports.end(), p) != ports.end()) {
        io.err << "zevlink-cli: --ports: " << p << " is given twice\n";
        return kExitUsage;
      }
      if (const std::string error = PortTextError("--ports", p); !error.empty()) {
        io.err << "zevlink-cli: " << error << '\n';
        return kExitUsage;
      }
      ports.push_back(p);
    }
  }
  if (ports.empty()) {
    // The settings' port would do for one box, but a station names its ports.
    io.err << "zevlink-cli: --watch needs its ports: --port P (more than once) or --ports FILE\n";
    return kExitUsage;
  }
  // What start-up reads, read once: the boxes' runs share it read-only.
  const std::unique_ptr<ProfileStore> store = OpenSettingsStore();
  if (store) {
    for (const std::string& line : RefusedSettings(*store, SettingsOverriddenBy(options))) {
      io.err << "zevlink-cli: " << line << '\n';
    }
  }
  BoxRunContext shared;
  shared.portMap = ReadPortMap(store.get());
  // Two names for one device ("COM5" and "com5", a COM name and the device
  // [Ports] maps it to, a by-id link and its node) would put two sessions
  // on one box, talking over each other.
  if (const std::string clash = SharedDeviceError(ports, shared.portMap); !clash.empty()) {
    io.err << "zevlink-cli: " << clash << '\n';
    return kExitUsage;
  }
  shared.settings = ReadWindowSettings(store.get());
  // One session for the station's run: its boxes' records, a watch's
  // boxes over a whole shift included, can be told apart from another run's.
  shared.session = RandomUuid();
  // Every box would be given the same setup: one that no box can use is
  // refused once, before any port is opened. Warnings are each box's own.
  const bool transmits =
      std::find(options.commands.begin(), options.commands.end(), Command::kTransmit) != options.commands.end();
  if (transmits && plan == nullptr) {
    if (const NetworkCheck check = CheckTransmitSettings(shared.settings, options); !check.error.empty()) {
      io.err << "zevlink-cli: " << check.error << '\n';
      return kExitUsage;
    }
  }
  shared.files = FindMaintenanceFiles(options.filesDir.value_or(""));
  if (plan != nullptr && options.planFile) {
    shared.plan = plan;
    shared.planFile = *options.planFile;
  }
  std::vector<std::unique_ptr<PortSlot>> slots;
  for (const std::string& p : ports) {
    auto slot = std::make_unique<PortSlot>();
    slot->port = p;
    slot->row.port = p;
    slots.push_back(std::move(slot));
  }
  Station station(options, io, std::move(shared), slots);
  station.Serve();

  std::vector<std::pair<std::string, BoxRunSummary>> boxes;
  std::vector<BoxRunSummary> summaries;
  for (const auto& slot : slots) {
    for (const auto& s : slot->served) {
      boxes.emplace_back(slot->port, s);
      summaries.push_back(s);
    }
  }
  // Standard output holds nothing but the records with --json.
  std::ostream& summaryOut = options.json ? io.err : io.out;
  summaryOut << "\n";
  const WatchSession session = station.Session();
  std::vector<std::string> lines = StationSummaryLines(boxes, options.watch ? &session : nullptr);
  // Under the boxes, above the totals, which stay the last line.
  const std::vector<std::string> macLines = StationSharedMacLines(boxes);
  lines.insert(lines.end() - 1, macLines.begin(), macLines.end());
  for (const std::string& line : lines) summaryOut << line << '\n';
  summaryOut << std::flush;
  io.err << std::flush;
  return StationExitCode(summaries);
}

}  // namespace zev::cli
