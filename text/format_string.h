#pragma once
// Message patterns from the string table, filled in as the dialogs fill them.

#include <string>

namespace zev {
// Replaces every "%1" with `arg`.
std::string FormatString1(const std::string& pattern, const std::string& arg);
}  // namespace zev
