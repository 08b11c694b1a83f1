#include "records/outbox.h"

// Only the record database fills an outbox, and Windows builds have none:
// nothing here is ever reached there but the refusal.

namespace zev::records {

namespace {
const char kNotHere[] = "the outbox is not available on Windows";
}

std::string DefaultOutboxPath() { return ""; }

std::string WhyNoOutbox(const std::string&) { return kNotHere; }

bool KeepInOutbox(const std::string&, const std::string&, std::string& error, const AppendWait&) {
  error = kNotHere;
  return false;
}

bool ReadOutbox(const std::string&, std::vector<std::string>& lines, std::string& error, const AppendWait&) {
  lines.clear();
  error = kNotHere;
  return false;
}

bool RemoveFromOutbox(const std::string&, const std::vector<std::string>&, std::string& error, const AppendWait&) {
  error = kNotHere;
  return false;
}

}  // namespace zev::records
