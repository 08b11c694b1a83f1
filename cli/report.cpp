/*
 * Turns record files, and with the option the record database, into production figures. RunReport
 * first turns --from and --to into bounds through RangeOf. It then reads every record once through
 * OncePerId and keeps the runs ReportRunOf can date. ComputeReport filters those runs by start
 * time, marks each box's earliest run, and groups runs by day, station, port or firmware;
 * GroupFigures counts each group and the whole range. ReportTable, ReportJson or ReportCsv then
 * writes the result. UTC dates are reckoned by hand with DaysFromCivil and CivilFromDays, and
 * local dates through mktime and localtime.
 */
#include "cli/report.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <tuple>

#include "cli/json_reader.h"
#include "cli/verdict.h"
#include "cli/record_db.h"
#include "cli/record_reader.h"
#include "text/terminal_text.h"

namespace zev::cli {

namespace {

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar, and
// back: the system's timegm is not on every platform this is built for.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March so that a leap day falls last. Traced for 1970-01-01: y becomes
  // 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // An era is 400 years of 146097 days; subtracting 399 first makes the division floor for
  // negative years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: March gives (0 + 2) / 5 = 0, and January gives (153 * 10 + 2) / 5
  // = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct CivilDate {
  int64_t year;
  unsigned month, day;
};

// The inverse of DaysFromCivil: day 0 gives 1970-01-01 and day -1 gives 1969-12-31.
CivilDate CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // Months 1 and 2 belong to the March-based year before, so the calendar year is one more for
  // them.
  return {static_cast<int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// Rounds towards minus infinity where plain division rounds towards zero: FloorDiv(-1, 86400) is 0
// - 1 = -1, so the last second of 1969 falls on day -1.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::string DateText(int64_t year, unsigned month, unsigned day) {
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(year), month, day);
  return text;
}

// Reads exactly n decimal digits starting at `at`. Returns false when the text is too short or
// holds a non-digit; `value` may be partly written then, and callers only use it on success.
bool Digits(const std::string& s, size_t at, size_t n, int& value) {
  if (at + n > s.size()) return false;
  value = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

// Takes month as 1 to 12, which ParseReportTime checks before calling.
unsigned DaysInMonth(int year, int month) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Seconds since the epoch of a wall-clock time in the machine's zone; the
// system settles an hour that a change of daylight saving time makes ambiguous.
std::optional<int64_t> LocalSeconds(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // -1 leaves it to mktime to decide whether daylight saving time is in force at that wall-clock
  // time.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<int64_t>(t);
}

// These names are both the spellings --by takes and the heading of the first column. The trailing
// return covers a value outside the four enumerators.
const char* GroupingName(ReportGrouping by) {
  switch (by) {
    case ReportGrouping::kDay: return "day";
    case ReportGrouping::kStation: return "station";
    case ReportGrouping::kPort: return "port";
    case ReportGrouping::kFirmware: return "firmware";
  }
  return "day";
}

// Matches text against GroupingName, so the accepted spellings are exactly the four names that
// function returns.
std::optional<ReportGrouping> GroupingOf(const std::string& text) {
  for (ReportGrouping g :
       {ReportGrouping::kDay, ReportGrouping::kStation, ReportGrouping::kPort, ReportGrouping::kFirmware}) {
    if (text == GroupingName(g)) return g;
  }
  return std::nullopt;
}

}  // namespace

// FloorDiv keeps times before the epoch on the right day: UtcDay(-1) is "1969-12-31".
std::string UtcDay(int64_t seconds) {
  const CivilDate d = CivilFromDays(FloorDiv(seconds, 86400));
  return DateText(d.year, d.month, d.day);
}

// Falls back to the UTC day when the platform cannot convert the time. localtime_s reports failure
// by a nonzero result, localtime_r by returning null.
std::string LocalDay(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
#ifdef _WIN32
  if (localtime_s(&tm, &t) != 0) return UtcDay(seconds);
#else
  if (localtime_r(&t, &tm) == nullptr) return UtcDay(seconds);
#endif
  return DateText(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday));
}

// A fixed-position grammar: "YYYY-MM-DD", optionally followed by T or space and then "HH:MM",
// optional ":SS", and optional "Z" or "±HH:MM". Traced for "2026-03-01T10:20+02:00": the zone
// starts at 16, the text is 22 long, the offset is 7200, and the result is 08:20 UTC.
std::optional<ReportTime> ParseReportTime(const std::string& text, bool local) {
  int year = 0, month = 0, day = 0;
  // Digits at 0 first ensures four characters exist, and the size check then comes before text[4]
  // and text[7] are read.
  if (!Digits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, month) ||
      text[7] != '-' || !Digits(text, 8, 2, day)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > DaysInMonth(year, month)) return std::nullopt;
  int hour = 0, minute = 0, second = 0;
  size_t at = 10;
  // Only a text of exactly ten characters is a bare date.
  const bool dateOnly = text.size() == 10;
  if (!dateOnly) {
    // Digits at 11 guarantees 13 characters, and the size check then guards text[13].
    // "2026-03-01T10" fails here.
    if ((text[10] != 'T' && text[10] != ' ') || !Digits(text, 11, 2, hour) || text.size() < 16 || text[13] != ':' ||
        !Digits(text, 14, 2, minute)) {
      return std::nullopt;
    }
    at = 16;
    if (at < text.size() && text[at] == ':') {
      if (!Digits(text, 17, 2, second)) return std::nullopt;
      at = 19;
    }
    // Rejects 24:00 and a 60th second.
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  }
  std::optional<int64_t> offset;  // seconds east of UTC, when the text names a zone
  if (at < text.size()) {
    // A bare date may carry no zone, so "2026-03-01Z" is refused.
    if (dateOnly) return std::nullopt;
    int oh = 0, om = 0;
    // Only a remaining text of exactly "Z" compares equal.
    if (text.compare(at, std::string::npos, "Z") == 0) {
      offset = 0;
    } else if ((text[at] == '+' || text[at] == '-') && text.size() == at + 6 && Digits(text, at + 1, 2, oh) &&
               text[at + 3] == ':' && Digits(text, at + 4, 2, om) && oh <= 23 && om <= 59) {
      // Seconds east of UTC; it is subtracted below, so +02:00 gives an earlier UTC time.
      offset = (text[at] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    } else {
      return std::nullopt;
    }
  }
  ReportTime t;
  t.dateOnly = dateOnly;
  // The machine's zone is used only when the text names none; an explicit offset or Z wins even
  // with `local`.
  if (local && !offset) {
    const std::optional<int64_t> s = LocalSeconds(year, month, day, hour, minute, second);
    if (!s) return std::nullopt;
    t.seconds = *s;
    return t;
  }
  // Traced for "2026-03-01T00:00-01:30": the offset is -5400, so the result is midnight plus 5400
  // seconds, 01:30 UTC.
  t.seconds = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
              minute * 60 + second - offset.value_or(0);
  return t;
}

std::string ReportTimeError(const std::string& option, const std::string& text) {
  // Checks the form only, parsing as UTC, so the machine's zone plays no part in which texts it
  // refuses.
  if (ParseReportTime(text, false)) return {};
  return option + ": " + text +
         " is not an ISO 8601 date or date-time (such as 2026-01-31, 2026-01-31T14:00 or 2026-01-31T14:00:00Z)";
}

std::string ReportGroupingError(const std::string& text) {
  if (GroupingOf(text)) return {};
  return "--by: " + text + " is not one of day, station, port, firmware";
}

namespace {

// The bounds of the range: from the first second of --from, up to and
// including the last second --to names (the whole day for a date).
struct Bounds {
  // from is inclusive and until exclusive, both in seconds since the epoch.
  std::optional<int64_t> from, until;
  std::string error;
};

// Returns at the first bad option, so a bad --from is reported even when --to is bad as well.
Bounds RangeOf(const std::optional<std::string>& from, const std::optional<std::string>& to, bool local) {
  Bounds b;
  if (from) {
    const std::optional<ReportTime> t = ParseReportTime(*from, local);
    if (!t) {
      b.error = ReportTimeError("--from", *from);
      return b;
    }
    b.from = t->seconds;
  }
  if (to) {
    const std::optional<ReportTime> t = ParseReportTime(*to, local);
    if (!t) {
      b.error = ReportTimeError("--to", *to);
      return b;
    }
    // One past the named second, so a run starting at exactly the --to time is included: --to
    // 2026-01-31T14:00 gives 14:00:01.
    b.until = t->seconds + 1;
    if (t->dateOnly) {
      // The next day's midnight: a local day may have 23 or 25 hours.
      int year = 0, month = 0, day = 0;
      // The results are not checked: ParseReportTime has already accepted this text as a date.
      Digits(*to, 0, 4, year);
      Digits(*to, 5, 2, month);
      Digits(*to, 8, 2, day);
      const CivilDate next = CivilFromDays(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + 1);
      const std::optional<ReportTime> end =
          ParseReportTime(DateText(next.year, next.month, next.day), local);
      if (end) b.until = end->seconds;
    }
  }
  // Equal bounds are refused too. *to and *from exist here, because both bounds are only set when
  // both options were given.
  if (b.from && b.until && *b.until <= *b.from) b.error = "--to " + *to + " is before --from " + *from;
  return b;
}

}  // namespace

std::string ReportRangeError(const std::optional<std::string>& from, const std::optional<std::string>& to, bool local) {
  return RangeOf(from, to, local).error;
}

// Returns nullopt only when `started` is unusable. Every other missing member leaves its field
// empty or unset.
std::optional<ReportRun> ReportRunOf(const JsonValue& record) {
  const std::string started = Member(record, "started").AsString();
  // The writer's own form, to the second in UTC.
  if (started.size() != 20 || started.back() != 'Z' || started[10] != 'T') return std::nullopt;
  const std::optional<ReportTime> start = ParseReportTime(started, false);
  if (!start) return std::nullopt;
  ReportRun run;
  run.started = start->seconds;
  const std::string finished = Member(record, "finished").AsString();
  // A finished time in another form is ignored, and the run then adds no duration.
  if (finished.size() == 20 && finished.back() == 'Z' && finished[10] == 'T') {
    if (const std::optional<ReportTime> end = ParseReportTime(finished, false)) run.finished = end->seconds;
  }
  run.serial = Member(Member(record, "before"), "serial").AsString();
  // A serial that reads as empty before the run (null, for one) is taken from after.
  if (run.serial.empty()) run.serial = Member(Member(record, "after"), "serial").AsString();
  const JsonValue& exit = Member(record, "exit");
  // A non-integer or absent exit leaves `exit` unset, and Passed counts such a run as failed.
  if (exit.IsInteger()) run.exit = exit.AsNumber();
  run.stopped = RecordWasStopped(record);
  run.host = Member(record, "host").AsString();
  run.port = Member(record, "port").AsString();
  run.firmware = Member(Member(Member(record, "files"), "firmware"), "version").AsString();
  // The first command whose result is anything but "passed" is taken, and the loop stops there. A
  // command without a code leaves failedCode unset.
  for (const JsonValue& c : Member(record, "commands").AsArray()) {
    if (Member(c, "result").AsString() == "passed") continue;
    run.failedCommand = Member(c, "name").AsString();
    run.failedStep = Member(c, "step").AsString();
    const JsonValue& code = Member(c, "code");
    if (code.IsInteger()) run.failedCode = code.AsNumber();
    break;
  }
  return run;
}

namespace {

// An unset exit compares unequal to 0, so it fails. A stopped run never passes, even with exit 0.
bool Passed(const ReportRun& r) { return !r.stopped && r.exit == 0; }

// The figures of `runs` (those of one group), of which `firstPass` are the
// earliest runs of their boxes in the whole range.
ReportGroup GroupFigures(const std::string& key, const std::vector<const ReportRun*>& runs,
                         const std::set<const ReportRun*>& firstPass) {
  ReportGroup g;
  g.key = key;
  std::set<std::string> boxes;
  std::vector<int64_t> durations;
  std::map<std::tuple<std::string, std::string, std::optional<int64_t>>, int> failures;
  for (const ReportRun* r : runs) {
    ++g.runs;
    // A run without a serial counts as a run but not as a box.
    if (!r->serial.empty()) boxes.insert(r->serial);
    // Stopped is tested first, so a stopped run is counted as neither passed nor failed.
    if (r->stopped) {
      ++g.stopped;
    } else if (Passed(*r)) {
      ++g.passed;
      // A duration is taken only from passed runs whose finish is not before their start.
      if (r->finished && *r->finished >= r->started) durations.push_back(*r->finished - r->started);
    } else {
      ++g.failed;
      // Failures are keyed by command, step and code. A failed run whose commands all passed is
      // keyed by empty texts and prints as "no command failed".
      ++failures[{r->failedCommand, r->failedStep, r->failedCode}];
    }
    // A stopped earliest run counts on neither side of the yield.
    if (firstPass.count(r) != 0) {
      if (!r->stopped) ++g.firstPassBoxes;
      if (Passed(*r)) ++g.firstPassPassed;
    }
  }
  g.boxes = static_cast<int>(boxes.size());
  if (!durations.empty()) {
    std::sort(durations.begin(), durations.end());
    const size_t n = durations.size();
    // Traced for durations 50, 100, 200, 300: n is 4, so the result is 100 + 200 = 300, a median
    // of 150. For an odd count it is twice the middle value.
    g.twiceMedianSeconds = n % 2 == 1 ? 2 * durations[n / 2] : durations[n / 2 - 1] + durations[n / 2];
  }
  for (const auto& [what, count] : failures) {
    g.failures.push_back({std::get<0>(what), std::get<1>(what), std::get<2>(what), count});
  }
  // The sort is stable, so failures with equal counts keep the map's ascending order of command,
  // step and code.
  std::stable_sort(g.failures.begin(), g.failures.end(),
                   [](const FailureCount& a, const FailureCount& b) { return a.count > b.count; });
  return g;
}

}  // namespace

ReportFigures ComputeReport(const std::vector<ReportRun>& runs, const ReportQuery& query) {
  std::vector<const ReportRun*> inRange;
  for (const ReportRun& r : runs) {
    // Only the start time decides: from is inclusive and until exclusive.
    if (query.from && r.started < *query.from) continue;
    if (query.until && r.started >= *query.until) continue;
    inRange.push_back(&r);
  }
  // Each box's earliest run in the range; the first read wins a tie.
  std::map<std::string, const ReportRun*> earliest;
  for (const ReportRun* r : inRange) {
    if (r->serial.empty()) continue;
    // emplace keeps the first run read, and only a strictly earlier start replaces it, so of two
    // runs in the same second the one read first stays.
    auto [it, added] = earliest.emplace(r->serial, r);
    if (!added && r->started < it->second->started) it->second = r;
  }
  std::set<const ReportRun*> firstPass;
  // The pointers point into `runs`, which stays untouched for the rest of the call.
  for (const auto& [serial, r] : earliest) firstPass.insert(r);

  // std::map sorts groups by key, so the "" group comes first and "YYYY-MM-DD" day keys come in
  // date order.
  std::map<std::string, std::vector<const ReportRun*>> groups;
  for (const ReportRun* r : inRange) {
    std::string key;
    switch (query.by) {
      case ReportGrouping::kDay: key = query.dayOf ? query.dayOf(r->started) : UtcDay(r->started); break;
      case ReportGrouping::kStation: key = r->host; break;
      case ReportGrouping::kPort: key = r->port; break;
      case ReportGrouping::kFirmware: key = r->firmware; break;
    }
    groups[key].push_back(r);
  }
  ReportFigures figures;
  for (const auto& [key, members] : groups) figures.groups.push_back(GroupFigures(key, members, firstPass));
  // Uses the same firstPass set, so the groups' first-pass counts add up to those of all. boxes
  // need not add up, because one box can appear in several groups.
  figures.all = GroupFigures("", inRange, firstPass);
  return figures;
}

namespace {

// "75.0%" of first-pass yield; "-" when no box counts.
std::string YieldText(const ReportGroup& g) {
  if (g.firstPassBoxes == 0) return "-";
  char text[16];
  // For example, 3 of 4 boxes gives "75.0%".
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * g.firstPassPassed / g.firstPassBoxes);
  return text;
}

std::string MedianText(const ReportGroup& g) {
  if (!g.twiceMedianSeconds) return "-";
  const int64_t twice = *g.twiceMedianSeconds;
  // The doubled value keeps the half: 251 gives "125.5".
  return std::to_string(twice / 2) + (twice % 2 != 0 ? ".5" : "");
}

// "update: programming the logic device (-5006)".
std::string FailureText(const FailureCount& f) {
  std::string text = f.command.empty() ? std::string("no command failed") : f.command;
  if (!f.step.empty()) text += ": " + f.step;
  if (f.code) text += " (" + std::to_string(*f.code) + ")";
  return text;
}

JsonValue GroupJson(const ReportGroup& g, bool withKey) {
  JsonValue o = JsonValue::MakeObject();
  // An empty key is written as null. The all entry passes false and has no key.
  if (withKey) o.Set("key", g.key.empty() ? JsonValue() : JsonValue(g.key));
  o.Set("boxes", g.boxes);
  o.Set("runs", g.runs);
  o.Set("passed", g.passed);
  o.Set("failed", g.failed);
  o.Set("stopped", g.stopped);
  JsonValue first = JsonValue::MakeObject();
  first.Set("passed", g.firstPassPassed);
  first.Set("boxes", g.firstPassBoxes);
  // Rounded to four places, half away from zero.
  first.Set("yield", g.firstPassBoxes == 0
                         ? JsonValue()
                         : JsonValue::Fixed((int64_t{g.firstPassPassed} * 20000 + g.firstPassBoxes) /
                                                (2 * int64_t{g.firstPassBoxes}),
                                            4));
  o.Set("first_pass", first);
  // Twice the median times 5 is the median in tenths: 300 gives 1500, written 150.0.
  o.Set("median_seconds", g.twiceMedianSeconds ? JsonValue::Fixed(*g.twiceMedianSeconds * 5, 1) : JsonValue());
  JsonValue failures = JsonValue::MakeArray();
  for (const FailureCount& f : g.failures) {
    JsonValue e = JsonValue::MakeObject();
    e.Set("command", f.command.empty() ? JsonValue() : JsonValue(f.command));
    e.Set("step", f.step.empty() ? JsonValue() : JsonValue(f.step));
    e.Set("code", f.code ? JsonValue(*f.code) : JsonValue());
    e.Set("count", f.count);
    failures.Push(e);
  }
  o.Set("failures", failures);
  return o;
}

std::string Pad(const std::string& s, size_t width, bool right) {
  // A text longer than the width is kept whole and widens nothing.
  const size_t n = s.size() >= width ? 0 : width - s.size();
  return right ? std::string(n, ' ') + s : s + std::string(n, ' ');
}

}  // namespace

std::string ReportTable(const ReportFigures& figures, ReportGrouping by) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back({GroupingName(by), "boxes", "runs", "passed", "failed", "stopped", "first pass", "yield", "median s"});
  auto row = [&](const std::string& key, const ReportGroup& g) {
    rows.push_back({key, std::to_string(g.boxes), std::to_string(g.runs), std::to_string(g.passed),
                    std::to_string(g.failed), std::to_string(g.stopped),
                    std::to_string(g.firstPassPassed) + "/" + std::to_string(g.firstPassBoxes), YieldText(g),
                    MedianText(g)});
  };
  // Keys come from records and go through TerminalSafe before printing; an empty key shows as "-".
  for (const ReportGroup& g : figures.groups) row(g.key.empty() ? "-" : TerminalSafe(g.key), g);
  row("all", figures.all);
  // Each column is as wide as its widest cell, the heading row included.
  std::vector<size_t> widths(rows[0].size(), 0);
  for (const auto& r : rows) {
    for (size_t i = 0; i < r.size(); ++i) widths[i] = std::max(widths[i], r[i].size());
  }
  std::string out;
  for (size_t k = 0; k < rows.size(); ++k) {
    std::string line;
    for (size_t i = 0; i < rows[k].size(); ++i) {
      if (i > 0) line += "  ";
      // The key column and the "first pass" p/b column (index 6) are left-aligned; the others are
      // right-aligned.
      line += Pad(rows[k][i], widths[i], i > 0 && i != 6);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  bool heading = false;
  for (const ReportGroup& g : figures.groups) {
    for (const FailureCount& f : g.failures) {
      // The heading is written once, before the first failure line. The all group's failures are
      // not listed again.
      if (!heading) out += "\nfailures (" + std::string(GroupingName(by)) + ", command: step (code), runs):\n";
      heading = true;
      out += "  " + (g.key.empty() ? std::string("-") : TerminalSafe(g.key)) + "  " + TerminalSafe(FailureText(f)) +
             "  " + std::to_string(f.count) + "\n";
    }
  }
  return out;
}

JsonValue ReportJson(const ReportFigures& figures, ReportGrouping by, const std::optional<std::string>& from,
                     const std::optional<std::string>& to, bool local) {
  JsonValue doc = JsonValue::MakeObject();
  // The --from and --to texts are echoed as given, not as parsed seconds.
  doc.Set("from", from ? JsonValue(*from) : JsonValue());
  doc.Set("to", to ? JsonValue(*to) : JsonValue());
  doc.Set("local", local);
  doc.Set("by", GroupingName(by));
  JsonValue groups = JsonValue::MakeArray();
  for (const ReportGroup& g : figures.groups) groups.Push(GroupJson(g, true));
  doc.Set("groups", groups);
  doc.Set("all", GroupJson(figures.all, false));
  return doc;
}

std::string CsvField(const std::string& text) {
  // A field is quoted only when it holds a comma, a quote, a CR or an LF. Inside quotes each quote
  // is doubled: say "hi" becomes "say ""hi""".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string ReportCsv(const ReportFigures& figures, ReportGrouping by) {
  std::string out = std::string("row,") + GroupingName(by) +
                    ",boxes,runs,passed,failed,stopped,first_pass_passed,first_pass_boxes,first_pass_yield,"
                    "median_seconds,failures\r\n";
  auto row = [&](const char* kind, const ReportGroup& g) {
    std::string failures;
    for (const FailureCount& f : g.failures) {
      // Several failures are joined by line feeds inside one field, which CsvField then quotes.
      if (!failures.empty()) failures += "\n";
      failures += FailureText(f) + ": " + std::to_string(f.count);
    }
    // Yield and median come from GroupJson, so CSV shows the same rounded text as JSON. A null
    // becomes an empty field.
    const JsonValue j = GroupJson(g, false);
    const JsonValue& yield = Member(Member(j, "first_pass"), "yield");
    const JsonValue& median = Member(j, "median_seconds");
    out += std::string(kind) + "," + CsvField(g.key) + "," + std::to_string(g.boxes) + "," +
           std::to_string(g.runs) + "," + std::to_string(g.passed) + "," + std::to_string(g.failed) + "," +
           std::to_string(g.stopped) + "," + std::to_string(g.firstPassPassed) + "," +
           std::to_string(g.firstPassBoxes) + "," + (yield.IsNull() ? "" : yield.Serialize()) + "," +
           (median.IsNull() ? "" : median.Serialize()) + "," + CsvField(failures) + "\r\n";
  };
  for (const ReportGroup& g : figures.groups) row("group", g);
  // The all row's key is "", so its second field is empty.
  row("all", figures.all);
  return out;
}

int RunReport(const CliOptions& o, CliIo& io) {
  // The range is checked before any file is read, so a bad range exits with kExitUsage without
  // reading anything.
  const Bounds bounds = RangeOf(o.from, o.to, o.local);
  if (!bounds.error.empty()) {
    io.err << "zevlink-cli: " << bounds.error << "\nTry 'zevlink-cli --help'.\n";
    return kExitUsage;
  }
  std::vector<ReportRun> runs;
  int timeless = 0;
  // The same records give the same figures, wherever they were read from.
  const auto onRecord = OncePerId([&](const JsonValue& record) {
    if (std::optional<ReportRun> run = ReportRunOf(record)) {
      runs.push_back(std::move(*run));
    } else {
      // Records that ReportRunOf refuses are counted here and reported after the figures.
      ++timeless;
    }
  });
  const RecordFilesRead read = ReadRecordFiles(o.recordFiles, io.in, onRecord);
  // A file that cannot be read ends the run before anything is printed.
  if (!read.error.empty()) {
    io.err << "zevlink-cli: report: " << read.error << '\n';
    return kExitBadFile;
  }
  int dbSkipped = 0;
  if (o.recordDb) {
    const int status = ReadRecordDb(o, std::nullopt, "report", io.err, onRecord, dbSkipped);
    // Any status from the database read other than kExitPassed is returned unchanged.
    if (status != kExitPassed) return status;
  }
  ReportQuery query;
  query.from = bounds.from;
  query.until = bounds.until;
  // The optional is dereferenced without a check, so o.by must already be one of the four names.
  query.by = o.by ? *GroupingOf(*o.by) : ReportGrouping::kDay;
  if (o.local) query.dayOf = LocalDay;
  const ReportFigures figures = ComputeReport(runs, query);
  if (o.json) {
    io.out << ReportJson(figures, query.by, o.from, o.to, o.local).Serialize() << '\n';
  } else if (o.csv) {
    io.out << ReportCsv(figures, query.by);
  } else {
    io.out << ReportTable(figures, query.by);
  }
  // The output is flushed before the notes below go to err.
  io.out << std::flush;
  for (const auto& [file, lines] : read.skipped) {
    io.err << "zevlink-cli: report: " << lines << (lines == 1 ? " line" : " lines") << " of " << RecordFileName(file)
           << " skipped: not a record\n";
  }
  if (dbSkipped > 0) {
    io.err << "zevlink-cli: report: " << dbSkipped << (dbSkipped == 1 ? " row" : " rows")
           << " of the record database skipped: not a record\n";
  }
  if (timeless > 0) {
    io.err << "zevlink-cli: report: " << timeless << (timeless == 1 ? " record" : " records")
           << " without a start time left out\n";
  }
  // An empty range is only noted, and the exit status stays kExitPassed.
  if (figures.all.runs == 0) io.err << "zevlink-cli: report: no run in the range\n";
  return kExitPassed;
}

}  // namespace zev::cli
