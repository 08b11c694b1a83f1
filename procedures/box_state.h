#pragma once
// What a command that ended part-way (stopped, or its connection lost) may
// have left in the box, and what one that passed has left: the words a
// technician acts on next, the same in the window and on the command line.

#include <cstdint>
#include <string>

#include "loader/box_events.h"

namespace zev {

// The commands a front end runs on a box.
enum class BoxCommand { kConnect, kCurrent, kUpdate, kErase, kTransmit, kVerify, kBackup, kRestore };

// After `command` ended in `step` (for a lost connection: the step it cut
// short) with `changesSent` requests that erase or program gone out:
// "firmware erased: run update again", "the box was not changed", ...
std::string StateAfterStop(BoxCommand command, Step step, uint32_t changesSent);

// After `command` passed: "update complete: ...", or "the box was not
// changed" for a command that changes nothing.
std::string StateAfterCompletion(BoxCommand command);

// The parts of the box a command that ended part-way may have left in any
// state: half erased, half programmed, not signed or not marked valid.
// What is not among them is as it was before the command, or as the
// command's earlier steps left it once they had passed.
struct PartsInDoubt {
  bool firmware = false;
  bool logic = false;
  bool setup = false;
  bool Any() const { return firmware || logic || setup; }
};

// After `command` ended in `step` (for a lost connection: the step it cut
// short) with `changesSent` requests that erase or program gone out.
PartsInDoubt PartsAfterStop(BoxCommand command, Step step, uint32_t changesSent);

// Whether an update that ended in `step` had its firmware part behind it
// (programmed and marked valid, or not needed): it was in the logic device's
// steps, or reading the versions back after them.
bool UpdatePastFirmware(Step step);

}  // namespace zev
