#pragma once
// Command line of zev5-sim.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/device.h"

namespace zev5sim {

struct WireFaults {
  bool silent = false;
  std::set<long> drop;
  std::set<long> corruptCheck;
  std::set<long> corruptBit;
  std::set<long> noise;
  std::set<long> duplicate;
  std::map<long, int> gapMs;    // answer number -> pause in the middle of its frame
  std::map<long, int> delayMs;  // answer number -> pause before its frame
  std::map<long, int> lateCopyMs;  // answer number -> its copy, this long after it
  int chatterMs = 0;  // a stray byte on an idle line every so often; 0: none
  bool refuseSpeed = false;
  // Bytes take their time on the wire (10 bits each at the line speed), both
  // ways: a request is handled when its last byte is in.
  bool pace = false;
};

struct SimOptions {
  std::uint32_t speed = 9600;
  std::optional<std::uint32_t> agree;
  bool attentionFirst = false;
  bool exitOnStart = false;
  std::string link;
  std::string state;
  std::string transcript;
  WireFaults wire;
  std::map<std::uint8_t, int> workMs;  // command code -> time to carry it out
  int negotiationDelayMs = 0;          // before a Hello or Speed answer starts
  // With pace: the last spinUs before a byte is due are busy-waited, not
  // slept. A timer wake from an idle CPU can come 100 us late, and the
  // lateness would be charged to the tool by a benchmark.
  int spinUs = 0;

  // Box settings; set ones override what a state file says.
  std::optional<std::uint16_t> loaderVersion;
  std::optional<std::string> serial;
  std::optional<std::uint16_t> firmwareValue;
  std::optional<std::uint16_t> logicValue;
  std::uint8_t deviceId = kDefaultDeviceId;
  int busy = 0;
  DeviceFaults faults;

  bool help = false;
  bool version = false;
};

// False with a message in error for an unknown option or a bad value.
bool ParseOptions(const std::vector<std::string>& args, SimOptions& out, std::string& error);
std::string HelpText();
// Gives the box what the options set of it (identity, stored versions,
// busy probes, faults), over whatever a state file gave it.
void PrepareDevice(const SimOptions& options, Device& device);
bool IsLineSpeed(std::uint32_t bps);

}  // namespace zev5sim
