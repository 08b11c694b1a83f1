#include "cli/station.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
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

#include "app/zevsetup_app.h"
#include "cli/mac_groups.h"
#include "cli/network_rules.h"
#include "cli/plan.h"
#include "cli/record_files.h"
#include "cli/settings_check.h"
#include "cli/station_claims.h"
#include "cli/stop_note.h"
#include "firmware/firmware_update.h"
#include "firmware/maintenance_files.h"
#include "link/line_speeds.h"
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
  // `notesToErr`: standard output holds only records (--json).
  Display(CliIo& io, bool table, bool notesToErr, std::vector<std::unique_ptr<PortSlot>>& slots)
      : m_io(io), m_table(table), m_notesToErr(notesToErr), m_slots(slots) {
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
    const std::vector<std::string> lines = StationTableLines(rows, m_size.columns, m_size.rows - 1);
    std::string table;
    for (const auto& line : lines) table += "\r" + line + "\033[K\n";
    if (messages.empty() && table == m_lastTable) return;
    // Back to the table's first line, the new messages over it, then the
    // table again below them: each line is overwritten, never blanked first.
    std::string frame;
    if (m_drawn > 0) frame += "\r\033[" + std::to_string(m_drawn) + "A";
    for (const auto& m : messages) frame += "\r" + m + "\033[K\n";
    frame += table;
    m_drawn = lines.size();
    m_lastTable = table;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_io.out << frame << std::flush;
  }

  CliIo& m_io;
  const bool m_table;
  const bool m_notesToErr;
  std::vector<std::unique_ptr<PortSlot>>& m_slots;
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

// Waits until `until`, or less when a stop is asked for.
void SleepUntil(Clock::time_point until, const std::atomic<bool>* stop) {
  while (!Stopped(stop)) {
    const Clock::time_point now = Clock::now();
    if (now >= until) return;
    std::this_thread::sleep_for(std::min<Clock::duration>(until - now, std::chrono::milliseconds(50)));
  }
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
        m_display(io, io.stdoutIsTerminal && !options.json && !options.quiet, options.json, slots) {
    // Without --watch every port's box is served once: each record is owed
    // from the start. A watch owes one only while a box is at work.
    if (!m_o.watch) {
      for (const auto& slot : m_slots) m_owing.push_back(slot->port);
    }
    PrepareNote();
  }

  // Serves every port on a thread of its own; returns once all are done.
  void Serve() {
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
    for (auto& t : threads) t.join();
    done.store(true);
    if (renderer.joinable()) {
      m_display.WakeRenderer();
      renderer.join();
    }
  }

 private:
  void SetPhase(PortSlot& slot, const std::string& phase, int percent) {
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.row.phase = phase;
    slot.row.percent = percent;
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
    context.claimSerial = [this, &slot](const std::string& serial) {
      const std::optional<std::string> servedOn = m_claims.Claim(serial, slot.port);
      if (!servedOn) return std::string();
      return "serial " + serial + " is being served on " + *servedOn + " while the box on " + slot.port +
             " reports it too: two boxes report one serial number; this box was left as it came";
    };
    {
      std::lock_guard<std::mutex> lock(slot.mutex);
      slot.row = StationRow{slot.port, "", "", -1, 0, ""};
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
      slot.row.phase = summary.stopped ? "stopped" : "finished";
      slot.row.percent = -1;
      slot.row.seconds = summary.seconds;
      if (!summary.serial.empty()) slot.row.serial = summary.serial;
      slot.row.result = summary.passed && summary.alreadyUpToDate ? "up to date" : summary.passed ? "passed"
                                                                                                  : summary.result;
      slot.served.push_back(summary);
    }
    return summary;
  }

  // Box after box until stopped: a box is served once, when a loader first
  // answers with its serial number; it has left when the port vanishes or
  // a loader answers with another serial number.
  void Watch(PortSlot& slot) {
    const int index = ListedPortIndex(slot.port);
    const std::string portName = index >= 0 ? PortName(index) : slot.port;
    const int speedIndex = m_o.speedIndex.value_or(m_shared.settings.speedIndex);
    const uint32_t speed = LineSpeedForIndex(speedIndex);
    // The serial number last served here ("" for a box that gave none);
    // unset once the box has left.
    std::optional<std::string> lastServed;
    bool waitingShown = false;
    while (!Stopped(m_io.stop)) {
      const Clock::time_point probeStart = Clock::now();
      std::string serial;
      const ProbeResult probe = ProbePort(portName, speed, m_io.stop, serial);
      if (Stopped(m_io.stop)) break;
      if (probe == ProbeResult::kNoPort) {
        if (lastServed) m_display.PortNote(slot, "the box " + TerminalSafe(*lastServed) + " has left (the port is gone)");
        lastServed.reset();
      } else if (probe == ProbeResult::kAnswered && serial != lastServed) {
        if (lastServed) m_display.PortNote(slot, "the box " + TerminalSafe(*lastServed) + " has left");
        const BoxRunSummary s = ServeBox(slot);
        m_display.PortNote(slot, "box " + (s.serial.empty() ? std::string("?") : TerminalSafe(s.serial)) + ": " +
                                     (s.passed ? (s.alreadyUpToDate ? "already up to date" : "passed")
                                               : TerminalSafe(s.result)) +
                                     " (" + MinutesSeconds(s.seconds) + ")");
        // Served once, also when it failed: the technician decides about a
        // second try by plugging it in again. A run that never reached the
        // box (its Connect failed) read no serial number; the box is asked
        // again then.
        if (s.connected) lastServed = s.serial;
        waitingShown = false;
      }
      if (!waitingShown) {
        SetPhase(slot, "waiting for a box", -1);
        m_display.PortNote(slot, "waiting for a box");
        waitingShown = true;
      }
      SleepUntil(probeStart + kProbeInterval, m_io.stop);
    }
    SetPhase(slot, "stopped", -1);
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
  Display m_display;
  std::mutex m_noteMutex;
  // The ports whose box's record is still owed, in the order they began.
  std::vector<std::string> m_owing;
  // The serial numbers being served, by port.
  SerialClaims m_claims;
};

}  // namespace

std::vector<std::string> StationTableLines(const std::vector<StationRow>& rows, size_t width, size_t height) {
  size_t portWidth = 4, serialWidth = 6;
  for (const auto& r : rows) {
    portWidth = std::max(portWidth, Width(r.port));
    serialWidth = std::max(serialWidth, Width(r.serial));
  }
  portWidth = std::min<size_t>(portWidth, 24);
  serialWidth = std::min<size_t>(serialWidth, 16);
  constexpr size_t kPhaseWidth = 32;
  auto line = [&](const std::string& port, const std::string& serial, const std::string& phase,
                  const std::string& percent, const std::string& elapsed, const std::string& result) {
    std::string text = Cell(port, portWidth) + "  " + Cell(serial, serialWidth) + "  " + Cell(phase, kPhaseWidth) +
                       "  " + Cell(percent, 4) + "  " + Cell(elapsed, 6) + "  " + result;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return Width(text) > width - 1 ? FirstCharacters(text, static_cast<int>(width - 1)) : text;
  };
  std::vector<std::string> lines;
  lines.push_back(line("PORT", "SERIAL", "PHASE", "%", "TIME", "RESULT"));
  // The header, then as many rows as fit with a line that counts the rest.
  const size_t shown = height == 0 || rows.size() + 1 <= height ? rows.size() : std::max<size_t>(height, 3) - 2;
  for (size_t i = 0; i < shown; ++i) {
    const StationRow& r = rows[i];
    lines.push_back(line(r.port, TerminalSafe(r.serial), r.phase,
                         r.percent >= 0 ? std::to_string(r.percent) + "%" : "",
                         r.seconds > 0 ? MinutesSeconds(r.seconds) : "", TerminalSafe(r.result)));
  }
  if (shown < rows.size()) {
    const std::string more = "... " + std::to_string(rows.size() - shown) +
                             " more ports than the terminal has lines: the summary at the end lists every box";
    lines.push_back(Width(more) > width - 1 ? FirstCharacters(more, static_cast<int>(width - 1)) : more);
  }
  return lines;
}

std::vector<std::string> StationSummaryLines(const std::vector<std::pair<std::string, BoxRunSummary>>& boxes) {
  std::vector<std::string> lines;
  if (boxes.empty()) {
    lines.push_back("no box was served");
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
  int passed = 0, failed = 0, stopped = 0, upToDate = 0;
  for (const auto& [port, s] : boxes) {
    lines.push_back(line(port, s.serial.empty() ? "-" : TerminalSafe(s.serial), s.done, MinutesSeconds(s.seconds),
                         s.passed ? "passed" : TerminalSafe(s.result)));
    // Under the box they are about, so that a passed box's warning is seen.
    for (const std::string& w : s.warnings) lines.push_back("  warning: " + TerminalSafe(w));
    if (s.passed) ++passed;
    else if (s.stopped) ++stopped;
    else ++failed;
    if (s.passed && s.alreadyUpToDate) ++upToDate;
  }
  std::string totals = std::to_string(boxes.size()) + (boxes.size() == 1 ? " box: " : " boxes: ") +
                       std::to_string(passed) + " passed, " + std::to_string(failed) + " failed";
  if (stopped > 0) totals += ", " + std::to_string(stopped) + " stopped";
  if (upToDate > 0) totals += " (" + std::to_string(upToDate) + " already up to date)";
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
#ifdef _WIN32
  // COM names were made alike by DeviceOpenedFor; there is nothing to follow.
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

std::string SharedDeviceError(const std::vector<std::string>& ports) {
  std::vector<std::string> devices;
  for (const std::string& p : ports) devices.push_back(DeviceOpenedFor(p));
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
  // What start-up reads, read once: the boxes' runs share it read-only, and
  // the application object lives as long as they do.
  CZevsetupApp app;
  app.SetRegistryKey(kCompanyKey);
  if (ProfileStore* store = app.Profile()) {
    for (const std::string& line : RefusedSettings(*store, options)) io.err << "zevlink-cli: " << line << '\n';
  }
  SetPortMap(app.ReadPortMap());
  // Two names for one device ("COM5" and "com5", a COM name and the device
  // [Ports] maps it to, a by-id link and its node) would put two sessions
  // on one box, talking over each other.
  if (const std::string clash = SharedDeviceError(ports); !clash.empty()) {
    io.err << "zevlink-cli: " << clash << '\n';
    return kExitUsage;
  }
  BoxRunContext shared;
  shared.settings = app.ReadWindowSettings();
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
  shared.newestFirmware = FindNewestVersion(kFirmwareBaseName);
  shared.newestLogic = FindNewestVersion("ZVLOGIC0");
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
  for (const std::string& line : StationSummaryLines(boxes)) summaryOut << line << '\n';
  summaryOut << std::flush;
  for (const std::string& line : StationSharedMacLines(boxes)) summaryOut << line << std::endl;
  io.err << std::flush;
  return StationExitCode(summaries);
}

}  // namespace zev::cli
