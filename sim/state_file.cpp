/*
 * Converts a Device to and from the text state format and moves it to and from disk. FormatState
 * writes [identity], [logic] and [flash], leaving out erased rows and all-0xFF flash lines.
 * ParseState reads the format into a scratch Device and copies it over the caller's device only
 * once every line has been accepted. LoadState and SaveState add the file checks and a write to
 * path.tmp that is then renamed over path.
 */
#include "sim/state_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace zev5sim {

namespace {

constexpr std::uint32_t kBytesPerLine = 32;

std::string Hex(unsigned v, int digits) {
  char buf[16];
  // The width comes from digits, with zero padding in upper case: Hex(0xA7, 2) is "A7" and Hex(5,
  // 4) is "0005".
  std::snprintf(buf, sizeof buf, "%0*X", digits, v);
  return buf;
}

std::string Trim(const std::string& s) {
  // Carriage returns count as blanks, so a file with CRLF line ends parses like one with LF.
  std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool ParseUnsigned(const std::string& text, int base, unsigned long max, unsigned long& out) {
  // A hex digit must come first, because strtoul would skip blanks and take a sign, turning "-1"
  // into a huge value; a base-10 text that starts with a letter still fails below, since end stays
  // on that letter.
  if (text.empty() || !std::isxdigit(static_cast<unsigned char>(text[0]))) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, base);
  // With base 0, a leading 0x means hex and a leading 0 means octal; end must reach the
  // terminator, so "12x" is refused.
  if (errno != 0 || *end != '\0' || v > max) return false;
  out = v;
  return true;
}

}  // namespace

std::string FormatState(const Device& d) {
  std::ostringstream out;
  out << "# zev5-sim state. Flash lines list only regions that are not erased (0xFF);\n"
      << "# logic rows are listed only when not erased (erased fuses read '1').\n"
      << "# Stored firmware value 0x" << Hex(d.StoredFirmwareValue(), 4) << ", stored logic value "
      << d.StoredLogicValue() << ".\n\n";
  out << "[identity]\n"
      << "loader-version = " << d.LoaderVersion() << "\n"
      << "serial = " << d.Serial() << "\n"
      << "logic-fallback = " << d.FallbackLogicValue() << "\n\n";
  out << "[logic]\n";
  std::string uesText = Device::UesTextOf(d.Ues());
  std::string printable;
  for (char c : uesText) printable += (c >= 0x20 && c < 0x7F) ? c : '.';
  out << "# UES text: " << printable << "\n";
  out << "ues = " << d.Ues() << "\n";
  for (int r = 0; r < kLogicRows; ++r)
    if (d.Row(r).find('0') != std::string::npos) out << "row " << r << " = " << d.Row(r) << "\n";
  out << "\n[flash]\n";
  const auto& flash = d.Flash();
  for (std::uint32_t off = 0; off < flash.size(); off += kBytesPerLine) {
    std::uint32_t n = std::min<std::uint32_t>(kBytesPerLine, static_cast<std::uint32_t>(flash.size()) - off);
    bool erased = true;
    for (std::uint32_t i = 0; i < n && erased; ++i) erased = flash[off + i] == 0xFF;
    if (erased) continue;
    // A line that has any byte other than 0xFF is written whole, its 0xFF bytes included, at
    // kFlashStart plus an offset that is a multiple of 32, in eight hex digits.
    out << Hex(kFlashStart + off, 8) << ":";
    for (std::uint32_t i = 0; i < n; ++i) out << " " << Hex(flash[off + i], 2);
    out << "\n";
  }
  return out.str();
}

bool ParseState(const std::string& text, Device& device, std::string& error) {
  // Every line goes into fresh first, so a failure on any line leaves the caller's device
  // untouched; a key the text omits keeps fresh's value.
  Device fresh;
  std::istringstream in(text);
  std::string raw;
  std::string section;
  int lineNo = 0;
  auto fail = [&](const std::string& why) {
    error = "state line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  while (std::getline(in, raw)) {
    ++lineNo;
    std::string line = Trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[') {
      if (line.back() != ']') return fail("unclosed section header");
      // The name between the brackets is not trimmed, so "[ flash ]" is an unknown section.
      section = line.substr(1, line.size() - 2);
      if (section != "identity" && section != "logic" && section != "flash")
        return fail("unknown section [" + section + "]");
      continue;
    }
    if (section == "flash") {
      std::size_t colon = line.find(':');
      unsigned long address = 0;
      if (colon == std::string::npos || !ParseUnsigned(Trim(line.substr(0, colon)), 16, 0xFFFFFFFFUL, address))
        return fail("expected ADDRESS: bytes");
      std::istringstream bytes(line.substr(colon + 1));
      std::vector<std::uint8_t> data;
      std::string token;
      while (bytes >> token) {
        unsigned long b = 0;
        if (token.size() > 2 || !ParseUnsigned(token, 16, 0xFF, b)) return fail("bad byte '" + token + "'");
        data.push_back(static_cast<std::uint8_t>(b));
      }
      if (!fresh.PutFlash(static_cast<std::uint32_t>(address), data))
        return fail("bytes at 0x" + Hex(static_cast<unsigned>(address), 8) + " lie outside the flash sectors");
      continue;
    }
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) return fail("expected key = value");
    std::string key = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    unsigned long v = 0;
    if (section == "identity") {
      if (key == "loader-version") {
        // Base 0, so "0x0203", "515" and "01003" all give the same value; the range check keeps
        // the cast to 16 bits lossless.
        if (!ParseUnsigned(value, 0, 0xFFFF, v)) return fail("loader-version must be 0 to 65535");
        fresh.SetLoaderVersion(static_cast<std::uint16_t>(v));
      } else if (key == "serial") {
        if (!fresh.SetSerial(value)) return fail("serial must have 8 or 10 characters");
      } else if (key == "logic-fallback") {
        if (!ParseUnsigned(value, 0, 0xFFFF, v)) return fail("logic-fallback must be 0 to 65535");
        fresh.SetFallbackLogicValue(static_cast<std::uint16_t>(v));
      } else {
        return fail("unknown key " + key);
      }
    } else if (section == "logic") {
      if (key == "ues") {
        if (!fresh.SetUes(value)) return fail("ues must be 120 characters '0'/'1'");
      } else if (key.compare(0, 4, "row ") == 0) {
        if (!ParseUnsigned(Trim(key.substr(4)), 10, kLogicRows - 1, v)) return fail("row number must be 0 to 133");
        if (!fresh.SetRow(static_cast<int>(v), value)) return fail("a row must be 240 characters '0'/'1'");
      } else {
        return fail("unknown key " + key);
      }
    } else {
      return fail("value outside a section");
    }
  }
  // The whole flash image, every row, the UES and the identity fields are copied, so the device
  // afterwards holds just what the text gives, with fresh's values for what it omits; the setters'
  // results are ignored because fresh has already accepted each value.
  device.PutFlash(kFlashStart, fresh.Flash());
  for (int r = 0; r < kLogicRows; ++r) device.SetRow(r, fresh.Row(r));
  device.SetUes(fresh.Ues());
  device.SetLoaderVersion(fresh.LoaderVersion());
  device.SetSerial(fresh.Serial());
  device.SetFallbackLogicValue(fresh.FallbackLogicValue());
  return true;
}

bool LoadState(const std::string& path, Device& device, std::string& error) {
  // Only a regular file is read: opening a named pipe would hold the
  // simulator at its start until something wrote to it.
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // If status fails, as it does for a missing file, this check is skipped and the open below
  // reports the error with errno's text.
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    error = "state file " + path + " is not a regular file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open state file " + path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // Only bad() counts as a read error; an empty file reads as empty text, which parses as a fresh
  // box.
  if (in.bad()) {
    error = "cannot read state file " + path;
    return false;
  }
  if (!ParseState(text.str(), device, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

bool SaveState(const std::string& path, const Device& device, std::string& error) {
  // The temporary file lies in the same directory as path, so the rename replaces path in one
  // step; the braces close the stream before that.
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) {
      error = "cannot write " + tmp + ": " + std::strerror(errno);
      return false;
    }
    out << FormatState(device);
    out.flush();
    if (!out) {
      error = "cannot write " + tmp;
      out.close();
      ::unlink(tmp.c_str());
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    error = "cannot replace " + path + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace zev5sim
