#include "setup/config_files.h"

#include "files/regular_file.h"
#include "setup/setup_addresses.h"

namespace zev {

namespace {

constexpr uint8_t kTextEnd = 0xFF;
constexpr uint8_t kFirstHighByte = 0x80;
constexpr uint8_t kMarkerBase = 0x80;
constexpr uint32_t kIndexMask = 0x3F;

// Whole-file read as bytes, at most dest.size() of them. False, with the
// system's cause in `why`, when the file cannot be opened or read; only
// regular files count, so a directory (a '$' name with nothing after it), a
// pipe or a device is refused at once.
bool ReadFileBytes(const std::string& path, std::span<uint8_t> dest, size_t& count, std::string& why) {
  count = 0;
  RegularFile file;
  if (!file.Open(path)) {
    why = file.Error();
    return false;
  }
  const int64_t n = file.Read(dest.data(), dest.size());
  if (n < 0) {
    why = file.Error();
    return false;
  }
  count = static_cast<size_t>(n);
  return true;
}

void Tell(std::string* problem, const std::string& text) {
  if (problem != nullptr) *problem = text;
}

std::string BufferLimitText() { return std::to_string(kImageBufferSize) + " bytes or more (the box takes less)"; }

bool AtLineEnd(const std::string& line, size_t position) {
  return position >= line.size() || line[position] == '\0';
}

// An optional sign and the leading digits, as a C library would read an int,
// but without its overflow: only the index's low six bits are ever used, and
// they survive wrap-around arithmetic.
uint32_t IndexValue(const std::string& token) {
  size_t i = 0;
  bool negative = false;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
    negative = token[i] == '-';
    ++i;
  }
  uint32_t value = 0;
  for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
    value = value * 10u + static_cast<uint32_t>(token[i] - '0');
  }
  return negative ? 0u - value : value;
}

// Programs `length` bytes of `image` from `address` on in full 1024-byte
// blocks; the buffer's 0xFF behind the data fills up the last one.
ResultCode ProgramImage(LoaderCommands& commands, uint32_t address, const std::vector<uint8_t>& image, size_t length) {
  for (size_t offset = 0; offset < length; offset += kImageBlockSize) {
    ResultCode r = commands.ProgramMemory(address + static_cast<uint32_t>(offset), kImageBlockSize, image.data() + offset);
    if (r != kOk) return r;
  }
  return kOk;
}

}  // namespace

size_t ReadConfigLine(std::span<const uint8_t> text, size_t position, std::string& line) {
  line.clear();
  while (position < text.size() && text[position] <= 0x20) ++position;
  while (position < text.size() && line.size() < kMaxConfigLine) {
    uint8_t byte = text[position];
    if (byte >= kFirstHighByte || byte == '\r' || byte == '\n') break;
    line.push_back(byte == '\t' ? ' ' : static_cast<char>(byte));
    ++position;
  }
  return position < text.size() ? position : text.size();
}

size_t ReadConfigToken(const std::string& line, size_t position, std::string& token) {
  token.clear();
  while (!AtLineEnd(line, position) && line[position] == ' ') ++position;
  if (!AtLineEnd(line, position) && line[position] == '"') {
    ++position;
    while (!AtLineEnd(line, position) && line[position] != '"') {
      if (token.size() < kMaxConfigToken) token.push_back(line[position]);
      ++position;
    }
    if (!AtLineEnd(line, position)) ++position;  // the closing quote
    return position;
  }
  while (!AtLineEnd(line, position) && line[position] != ' ' && line[position] != ';') {
    if (token.size() < kMaxConfigToken) token.push_back(line[position]);
    ++position;
  }
  return position;
}

std::string RegisterFilePath(const std::string& configPath, const std::string& name) {
  if (name.empty() || name[0] != '$') return name;
  // The search stops at the second character, so a separator in the first
  // one ("\board.cfg", "/board.cfg") leaves the directory part empty.
  size_t directoryLength = 0;
  for (size_t i = configPath.size(); i-- > 1;) {
    if (configPath[i] == '\\' || configPath[i] == '/') {
      directoryLength = i + 1;
      break;
    }
  }
  return configPath.substr(0, directoryLength) + name.substr(1);
}

int GatherRegisterFiles(std::span<const uint8_t> text, const std::string& configPath, std::span<uint8_t> out,
                        std::string* problem) {
  bool inRegisterSection = false;
  size_t placed = 0;
  size_t position = 0;
  std::string line;
  std::string token;
  while (placed < out.size()) {
    size_t lineEnd = ReadConfigLine(text, position, line);
    if (!line.empty()) {
      size_t next = ReadConfigToken(line, 0, token);
      if (!token.empty() && token[0] == '[') {
        inRegisterSection = token == "[REGS]";
      } else if (!token.empty() && inRegisterSection) {
        uint32_t index = 0;
        next = 0;
        if (line[0] == '#') {
          next = ReadConfigToken(line, 1, token);
          index = IndexValue(token);
        }
        next = ReadConfigToken(line, next, token);
        if (token == "FILE") {
          ReadConfigToken(line, next, token);
          std::string path = RegisterFilePath(configPath, token);
          const std::string named = " (FILE " + token + " in " + configPath + ")";
          if (path.size() > kMaxRegisterPath) {
            Tell(problem, "the register file path " + path + named + " is longer than " +
                              std::to_string(kMaxRegisterPath) + " characters");
            return kBadRegisterFile;
          }
          size_t count = 0;
          std::string why;
          if (!ReadFileBytes(path, out.subspan(placed + 1), count, why)) {
            Tell(problem, "cannot read the register file " + path + named + ": " + why);
            return kBadRegisterFile;
          }
          out[placed] = static_cast<uint8_t>(kMarkerBase + (index & kIndexMask));
          placed += 1 + count;
        }
      }
    }
    if (lineEnd >= text.size() || text[lineEnd] == kTextEnd) break;
    position = lineEnd;
    // A line stops in front of a high byte without taking it; step over it
    // (a UTF-8 byte-order mark, an accented comment) or the scan would stall.
    if (text[position] >= kFirstHighByte) ++position;
  }
  return static_cast<int>(placed);
}

ResultCode PrepareConfigurationImages(const std::string& configPath, ConfigurationImages& images) {
  images.config.assign(kImageBufferSize, 0xFF);
  images.registers.assign(kImageBufferSize, 0xFF);
  images.configLength = 0;
  images.registerLength = 0;

  images.problem.clear();

  ResultCode error = kOk;
  size_t n = 0;
  std::string why;
  if (!ReadFileBytes(configPath, images.config, n, why)) {
    // A read that broke off may have left part of the file behind.
    images.config.assign(kImageBufferSize, 0xFF);
    error = kBadConfigFile;
    images.problem = "cannot read the configuration file " + configPath + ": " + why;
  } else if (n >= kImageBufferSize) {
    error = kBadConfigFile;
    images.problem = "the configuration file " + configPath + " has " + BufferLimitText();
  } else {
    images.configLength = n;
  }

  // The register files are gathered whatever became of the configuration
  // file, and a failure there is the one reported.
  int m = GatherRegisterFiles(images.config, configPath, images.registers, &images.problem);
  if (m < 0) {
    error = m;
  } else if (static_cast<size_t>(m) >= kImageBufferSize) {
    error = kBadRegisterFile;
    images.problem = "the register files named in " + configPath + " make " + BufferLimitText();
  } else {
    images.registerLength = static_cast<size_t>(m);
  }
  if (error != kOk) {
    images.configLength = 0;
    images.registerLength = 0;
  }
  return error;
}

ResultCode ProgramConfigurationImages(LoaderCommands& commands, const ConfigurationImages& images) {
  if (images.config.size() < kImageBufferSize || images.configLength > kMaxStoredImage) return kBadConfigFile;
  if (images.registers.size() < kImageBufferSize || images.registerLength > kMaxStoredImage) return kBadRegisterFile;
  ResultCode r = ProgramImage(commands, kConfigImageAddress, images.config, images.configLength);
  if (r != kOk) return r;
  return ProgramImage(commands, kRegisterImageAddress, images.registers, images.registerLength);
}

ResultCode StoreConfigurationFiles(LoaderCommands& commands, const std::string& configPath) {
  ConfigurationImages images;
  ResultCode r = PrepareConfigurationImages(configPath, images);
  if (r != kOk) return r;
  return ProgramConfigurationImages(commands, images);
}

}  // namespace zev
