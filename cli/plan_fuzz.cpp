// libFuzzer target: a plan file's text through ParsePlan.
//
// Checked beyond "no crash": a plan that is taken names every box by a
// serial number, finds each row by it, and gives no two boxes one address;
// a refused plan says why.

#include <set>
#include <string>

#include "cli/plan.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const zev::cli::PlanResult result = zev::cli::ParsePlan(text);
  if (!result.error.empty()) return 0;
  std::set<std::string> addresses;
  for (const auto& [serial, row] : result.plan.rows) {
    ZEV_FUZZ_CHECK(!serial.empty());
    ZEV_FUZZ_CHECK(row.serial == serial);
    ZEV_FUZZ_CHECK(result.plan.Find(serial) == &row);
    ZEV_FUZZ_CHECK(row.line >= 2);
    ZEV_FUZZ_CHECK(addresses.insert(row.ip).second);
  }
  return 0;
}
