/*
 * Renders a version code as three decimal digits (hundreds, tens, units), with a point after the
 * first for the text form. 0 and codes above 255 get fixed placeholders.
 */
#include "loader/version_codes.h"

namespace zev {

std::string VersionText(VersionCode v) {
  if (v == 0 || v > 255) return "unknown";
  std::string text;
  text += static_cast<char>('0' + v / 100);
  text += '.';
  text += static_cast<char>('0' + (v % 100) / 10);
  text += static_cast<char>('0' + v % 10);
  return text;
}

std::string VersionDigits(VersionCode v) {
  if (v == 0 || v > 255) return "000";
  std::string text;
  text += static_cast<char>('0' + v / 100);
  text += static_cast<char>('0' + (v % 100) / 10);
  text += static_cast<char>('0' + v % 10);
  return text;
}

}  // namespace zev
