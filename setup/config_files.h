#pragma once
// The configuration file and the register definition files named in its
// [REGS] section, stored as two images in the box's flash when the box has no
// configuration host to fetch its configuration from.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "link/result_codes.h"
#include "loader/loader_commands.h"

namespace zev {

// Both working buffers; an image must stay below this size.
constexpr size_t kImageBufferSize = 65536;
constexpr size_t kMaxConfigLine = 256;
constexpr size_t kMaxConfigToken = 255;
// Longest path a register file may be opened with: the path limit of the
// Windows tools these configuration files are written for.
constexpr size_t kMaxRegisterPath = 255;

// Copies the next line of `text` from `position` into `line`: leading bytes
// 0x00..0x20 are passed over, a tab becomes a space, and the line ends before
// CR, LF, a byte of 0x80 or more, the end of `text`, or after 256 characters.
// Returns the position of the byte that ended the line (not consumed).
size_t ReadConfigLine(std::span<const uint8_t> text, size_t position, std::string& line);

// Copies the next token of `line` from `position` into `token` (spaces
// skipped; a quoted token runs to the closing quote, any other to a space or
// ';'; at most 255 characters kept). A zero byte ends the line. Returns the
// position after the token.
size_t ReadConfigToken(const std::string& line, size_t position, std::string& token);

// The path a FILE name is opened with: a name starting with '$' is taken
// relative to the directory of the configuration file ('\' and '/' both
// separate); any other name as it stands.
std::string RegisterFilePath(const std::string& configPath, const std::string& name);

// Places a marker byte and the contents of every FILE line of the [REGS]
// section of `text` into `out`. Returns the number of bytes placed, which
// equals out.size() when the image filled the buffer, or kBadRegisterFile
// when a register file cannot be opened or read; then `problem`, when given,
// names the file and the system's cause.
int GatherRegisterFiles(std::span<const uint8_t> text, const std::string& configPath, std::span<uint8_t> out,
                        std::string* problem = nullptr);

// Both images, read and checked, ready to be programmed.
struct ConfigurationImages {
  std::vector<uint8_t> config = std::vector<uint8_t>(kImageBufferSize, 0xFF);
  size_t configLength = 0;
  std::vector<uint8_t> registers = std::vector<uint8_t>(kImageBufferSize, 0xFF);
  size_t registerLength = 0;
  // After a failed preparation: which file, and why ("cannot read the
  // configuration file /x/box.cfg: No such file or directory").
  std::string problem;
};

// Reads the configuration file and gathers its register files without
// touching the box. 0, kBadConfigFile (cannot be read, or 65536 bytes or
// more) or kBadRegisterFile (a register file cannot be read, or the image
// would reach 65536 bytes; this one wins over kBadConfigFile).
ResultCode PrepareConfigurationImages(const std::string& configPath, ConfigurationImages& images);

// Programs the configuration image and then the register-file image in
// 1024-byte blocks, each block filled up with 0xFF; stops at the first
// failing block with its code.
ResultCode ProgramConfigurationImages(LoaderCommands& commands, const ConfigurationImages& images);

// Prepare and then program: nothing is sent when a file is missing or too large.
ResultCode StoreConfigurationFiles(LoaderCommands& commands, const std::string& configPath);

}  // namespace zev
