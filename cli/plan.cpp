#include "cli/plan.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "cli/cli_options.h"
#include "cli/mac_groups.h"
#include "cli/network_rules.h"
#include "files/sha256.h"
#include "setup/ip_address.h"
#include "text/utf8_path.h"

namespace zev::cli {

namespace {

// A plan is a few hundred rows; a file far beyond that is not one.
constexpr std::uintmax_t kMaxPlanBytes = 4u << 20;

constexpr const char* kColumns[] = {"serial", "ip", "mask", "gateway", "host", "config"};
constexpr size_t kColumnCount = std::size(kColumns);

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// The fields of one CSV record starting at `pos` (which moves past it), or
// an error. A quoted field may hold commas, doubled quotes and line breaks;
// the breaks are then refused by the column checks.
bool NextRecord(const std::string& text, size_t& pos, std::vector<std::string>& fields, std::string& error) {
  fields.clear();
  std::string field;
  bool quoted = false;     // inside quotes
  bool wasQuoted = false;  // this field was a quoted one
  while (pos < text.size()) {
    const char c = text[pos++];
    if (quoted) {
      if (c == '"') {
        if (pos < text.size() && text[pos] == '"') {
          field += '"';
          ++pos;
        } else {
          quoted = false;
        }
      } else {
        field += c;
      }
      continue;
    }
    if (c == '"') {
      if (!Trim(field).empty() || wasQuoted) {
        error = "a quote inside a field (quote the whole field, a quote in it doubled)";
        return false;
      }
      field.clear();
      quoted = wasQuoted = true;
    } else if (c == ',') {
      fields.push_back(wasQuoted ? field : Trim(field));
      field.clear();
      wasQuoted = false;
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
      break;
    } else if (wasQuoted) {
      if (c != ' ' && c != '\t') {
        error = "text after a quoted field";
        return false;
      }
    } else {
      field += c;
    }
  }
  if (quoted) {
    error = "a quoted field is not closed";
    return false;
  }
  fields.push_back(wasQuoted ? field : Trim(field));
  return true;
}

std::string AtLine(int line, const std::string& what) { return "line " + std::to_string(line) + ": " + what; }

// A row whose gateway or configuration host is the address the plan gives
// another box, named by the first such row in the file; "" when none is.
std::string OtherBoxAsGatewayOrHost(const Plan& plan, const std::map<uint32_t, const PlanRow*>& ipRows) {
  std::vector<const PlanRow*> byLine;
  for (const auto& [serial, row] : plan.rows) byLine.push_back(&row);
  std::sort(byLine.begin(), byLine.end(), [](const PlanRow* a, const PlanRow* b) { return a->line < b->line; });
  for (const PlanRow* row : byLine) {
    struct Use {
      const char* column;
      const std::string* text;
      bool used;
      const char* consequence;
    };
    const Use uses[] = {
        {"gateway", &row->gateway, !MeansNoGateway(row->gateway), "the box would send its traffic through that box"},
        {"host", &row->host, NamesConfigurationHost(row->host), "the box would ask that box for its configuration"}};
    for (const Use& use : uses) {
      if (!use.used) continue;
      const auto it = ipRows.find(ParseIpAddress(*use.text));
      // The row's own ip is the rules of one row: refused, or warned of.
      if (it == ipRows.end() || it->second == row) continue;
      const PlanRow& other = *it->second;
      return AtLine(row->line, "serial " + row->serial + ": " + use.column + " " + *use.text + " is the ip of serial " +
                                   other.serial + " (line " + std::to_string(other.line) + "): " + use.consequence);
    }
  }
  return {};
}

// Rows whose boxes would be given one MAC address, each group named by its
// lines ("lines 2 and 3: serials ..."), in the order of the file.
std::vector<std::string> SharedMacWarnings(const Plan& plan) {
  std::vector<const PlanRow*> byLine;
  for (const auto& [serial, row] : plan.rows) byLine.push_back(&row);
  std::sort(byLine.begin(), byLine.end(), [](const PlanRow* a, const PlanRow* b) { return a->line < b->line; });
  std::vector<std::string> serials;
  for (const PlanRow* row : byLine) serials.push_back(row->serial);
  std::vector<std::string> warnings;
  for (const MacGroup& group : SharedMacGroups(serials)) {
    std::vector<std::string> lines;
    for (const std::string& serial : group.serials) lines.push_back(std::to_string(plan.Find(serial)->line));
    warnings.push_back("lines " + SentenceList(lines) + ": " + SharedMacText(group));
  }
  return warnings;
}

}  // namespace

PlanResult ParsePlan(const std::string& input) {
  PlanResult r;
  std::string text = input;
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  if (text.find('\0') != std::string::npos) {
    r.error = "not a text file (it holds a NUL byte)";
    return r;
  }
  size_t pos = 0;
  int line = 0;  // lines wholly before the record being read
  bool sawHeader = false;
  // By the address the box would be given, not by its text: "10.0.0.011"
  // and "10.0..11" are 10.0.0.11 to the box too.
  std::map<uint32_t, const PlanRow*> ipRows;
  std::vector<std::string> fields;
  size_t counted = 0;  // line ends before `counted` are in `line`
  while (pos < text.size()) {
    // Line breaks inside quotes count as lines, so that later numbers stay
    // true; a lone CR ends a line as LF and CR LF do.
    for (size_t i = counted; i < pos; ++i) {
      if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) ++line;
    }
    counted = pos;
    const int first = line + 1;
    std::string error;
    if (!NextRecord(text, pos, fields, error)) {
      r.error = AtLine(first, error);
      return r;
    }
    if (fields.size() == 1 && fields[0].empty()) continue;  // a blank line
    if (!sawHeader) {
      std::vector<std::string> want(std::begin(kColumns), std::end(kColumns));
      std::vector<std::string> got = fields;
      for (auto& f : got) std::transform(f.begin(), f.end(), f.begin(), [](unsigned char c) { return std::tolower(c); });
      if (got != want) {
        r.error = AtLine(first, "the first row must be the header serial,ip,mask,gateway,host,config");
        return r;
      }
      sawHeader = true;
      continue;
    }
    if (fields.size() != kColumnCount) {
      r.error = AtLine(first, std::to_string(fields.size()) + " fields, the header has " + std::to_string(kColumnCount));
      return r;
    }
    PlanRow row{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], first, {}};
    if (row.serial.empty()) {
      r.error = AtLine(first, "no serial number");
      return r;
    }
    if (row.serial.find_first_of("\r\n") != std::string::npos) {
      r.error = AtLine(first, "the serial number must be one line");
      return r;
    }
    const std::pair<const char*, const std::string*> addresses[] = {
        {"--ip", &row.ip}, {"--mask", &row.mask}, {"--gateway", &row.gateway}, {"--host", &row.host}};
    for (const auto& [option, value] : addresses) {
      std::string why = AddressOptionError(option, *value);
      if (!why.empty()) {
        // "--ip: x is not ..." becomes "ip: x is not ..." for a column.
        r.error = AtLine(first, "serial " + row.serial + ": " + why.substr(2));
        return r;
      }
    }
    if (row.config.find_first_of("\r\n") != std::string::npos) {
      r.error = AtLine(first, "serial " + row.serial + ": the config file name must be one line");
      return r;
    }
    const NetworkCheck check = CheckNetworkFields(
        {{"ip", row.ip}, {"mask", row.mask}, {"gateway", row.gateway}, {"host", row.host}, {"config", row.config}});
    if (!check.error.empty()) {
      r.error = AtLine(first, "serial " + row.serial + ": " + check.error);
      return r;
    }
    for (const std::string& w : check.warnings) row.warnings.push_back(AtLine(first, w));
    if (const PlanRow* twin = r.plan.Find(row.serial)) {
      r.error = AtLine(first, "serial " + row.serial + " again (first on line " + std::to_string(twin->line) + ")");
      return r;
    }
    const PlanRow& kept = r.plan.rows.emplace(row.serial, row).first->second;
    if (auto [it, fresh] = ipRows.emplace(ParseIpAddress(row.ip), &kept); !fresh) {
      const PlanRow& twin = *it->second;
      const std::string spelt = twin.ip == row.ip ? "" : " as " + twin.ip;
      r.error = AtLine(first, "ip " + row.ip + " again (first on line " + std::to_string(twin.line) + spelt +
                                  "): two boxes would share one address");
      return r;
    }
  }
  if (!sawHeader) r.error = "empty: no header row serial,ip,mask,gateway,host,config";
  else if (r.plan.rows.empty()) r.error = "no box in it, only the header";
  else r.error = OtherBoxAsGatewayOrHost(r.plan, ipRows);
  if (r.error.empty()) r.warnings = SharedMacWarnings(r.plan);
  return r;
}

namespace {

// The whole of a file of at most `limit` bytes, or nullopt with `error`.
std::optional<std::string> ReadSmallFile(const std::string& path, std::uintmax_t limit, std::string& error) {
  std::error_code ec;
  const auto fsPath = PathFromUtf8(path);
  if (!std::filesystem::is_regular_file(fsPath, ec)) {
    error = std::filesystem::exists(fsPath, ec) ? "not a regular file" : "no such file";
    return std::nullopt;
  }
  const std::uintmax_t size = std::filesystem::file_size(fsPath, ec);
  if (ec || size > limit) {
    error = ec ? ec.message() : "larger than " + std::to_string(limit) + " bytes";
    return std::nullopt;
  }
  std::ifstream in(fsPath, std::ios::binary);
  if (!in) {
    error = "cannot be opened";
    return std::nullopt;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = "cannot be read";
    return std::nullopt;
  }
  return text;
}

}  // namespace

PlanResult ReadPlanFile(const std::string& path) {
  std::string error;
  std::optional<std::string> text = ReadSmallFile(path, kMaxPlanBytes, error);
  if (!text) {
    PlanResult r;
    r.error = "--plan: " + path + ": " + error;
    return r;
  }
  PlanResult r = ParsePlan(*text);
  r.plan.sha256 = Sha256Hex(*text);
  if (!r.error.empty()) r.error = "--plan: " + path + ": " + r.error;
  for (std::string& w : r.warnings) w = "--plan: " + path + ": " + w;
  return r;
}

std::optional<std::vector<std::string>> ReadPortsFile(const std::string& path, std::string& error) {
  std::optional<std::string> text = ReadSmallFile(path, kMaxPlanBytes, error);
  if (!text) {
    error = "--ports: " + path + ": " + error;
    return std::nullopt;
  }
  std::vector<std::string> ports;
  std::istringstream in(*text);
  std::string raw;
  int line = 0;
  while (std::getline(in, raw)) {
    ++line;
    const std::string port = Trim(raw.substr(0, raw.find('\r')));
    if (port.empty() || port[0] == '#') continue;
    if (std::find(ports.begin(), ports.end(), port) != ports.end()) {
      error = "--ports: " + path + ": " + AtLine(line, port + " again");
      return std::nullopt;
    }
    ports.push_back(port);
  }
  if (ports.empty()) {
    error = "--ports: " + path + ": no port in it";
    return std::nullopt;
  }
  return ports;
}

}  // namespace zev::cli
