#pragma once
// A station's plan: each box's network settings by its serial number, from
// a CSV file with the header row "serial,ip,mask,gateway,host,config". The
// whole plan is checked when it is read, before any box is touched: a box
// must never be given an address that another box's row names.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zev::cli {

struct PlanRow {
  std::string serial, ip, mask, gateway, host, config;
  int line = 0;  // in the file, from 1
  // What the row gives its box that works only in an unusual network, each
  // naming the line ("line 3: gateway: ..."); the box is set up all the same.
  std::vector<std::string> warnings;
};

struct Plan {
  // By serial number.
  std::map<std::string, PlanRow> rows;
  // SHA-256 of the plan file's bytes as they were read (ReadPlanFile), so a
  // record tells which version of the plan gave its box the settings.
  std::string sha256;
  const PlanRow* Find(const std::string& serial) const {
    auto it = rows.find(serial);
    return it == rows.end() ? nullptr : &it->second;
  }
};

struct PlanResult {
  Plan plan;
  // Empty when the plan is usable; otherwise why not, naming the line.
  std::string error;
  // What the usable plan gives its boxes that the technician should know
  // before any box is touched, naming the lines: rows whose serial numbers
  // give one MAC address.
  std::vector<std::string> warnings;
};

// The plan `text` holds. Fields may be quoted ("a, b" and "" for a quote);
// a UTF-8 byte order mark, CR LF line ends and blank lines are taken. Refused:
// another header, a row of another width, an empty serial number, two rows
// of one serial number or one box address (ip), a row that the command
// line would refuse as --ip, --mask, --gateway, --host and --config, and a
// row whose gateway or host is another row's box.
PlanResult ParsePlan(const std::string& text);

// ParsePlan of the file `path`; its error and warnings name the file.
PlanResult ReadPlanFile(const std::string& path);

// Ports of a --ports file: one a line, blank lines and lines starting with
// '#' skipped, surrounding blanks trimmed. nullopt with `error` when the
// file cannot be read, holds no port, or names one port twice.
std::optional<std::vector<std::string>> ReadPortsFile(const std::string& path, std::string& error);

}  // namespace zev::cli
