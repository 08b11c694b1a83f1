#pragma once
// Text as the framework's messages fill it. Edits count characters as
// text/utf8.h walks them.

#include <string>

#include "text/utf8.h"

namespace zev {
// Replaces every "%1" with `arg`.
std::string FormatString1(const std::string& pattern, const std::string& arg);
}  // namespace zev
