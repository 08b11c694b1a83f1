#pragma once
// The box on disk: a text file a person can read and a test can prepare or
// inspect. Identity values, the logic device's UES and rows that are not
// erased, and flash as "ADDRESS: bytes" lines for regions that are not 0xFF.

#include <string>

#include "sim/device.h"

namespace zev5sim {

std::string FormatState(const Device& device);
// On failure device is left as it was and error names the line.
bool ParseState(const std::string& text, Device& device, std::string& error);

// A missing file is an error here; the simulator itself starts from a fresh
// box when its state file does not exist yet.
bool LoadState(const std::string& path, Device& device, std::string& error);
// Written to a temporary file beside path and renamed over it, so that a
// reader never sees half a state.
bool SaveState(const std::string& path, const Device& device, std::string& error);

}  // namespace zev5sim
