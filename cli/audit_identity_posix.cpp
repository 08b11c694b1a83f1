#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "cli/audit_identity.h"

namespace zev::cli {

std::string StationHostName() {
  // HOST_NAME_MAX is 64 on Linux; the buffer leaves room for a system that
  // allows more, and the name is cut at its end if none was written.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::optional<std::string> OperatorFromEnvironment() {
  const char* text = std::getenv("ZEVLINK_OPERATOR");
  if (text == nullptr || text[0] == '\0') return std::nullopt;
  return std::string(text);
}

}  // namespace zev::cli
