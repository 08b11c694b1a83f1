#pragma once
// The simulated box (SimChannel: zev5-sim's device model and loader on
// virtual time) with a session of its own (link and command buffers), for
// tests of the commands and of what the procedures above them leave in the
// box. What the loader was asked comes from the channel's transcript, so a
// test can check the exact requests as well as the flash and logic device.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/loader_link.h"
#include "loader/box_session.h"
#include "loader/loader_commands.h"
#include "tests/support/scripted_channel.h"
#include "tests/support/sim_channel.h"

namespace zev::testing {

class SimBox {
  // Made first: the references below point into them.
  std::unique_ptr<SimChannel> m_sim;
  std::unique_ptr<BoxSession> m_session;

 public:
  static constexpr uint32_t kSpeed = 115200;

  // `args` are zev5-sim's options; the loader listens at kSpeed unless they
  // name another --speed, so Open needs no Speed request.
  explicit SimBox(const std::vector<std::string>& args = {});
  ~SimBox();
  SimBox(const SimBox&) = delete;
  SimBox& operator=(const SimBox&) = delete;

  // Opens the link on "COM1" at `speed`.
  ResultCode Open(uint32_t speed = kSpeed);

  SimChannel& sim;
  zev5sim::Device& Box() { return sim.Box(); }
  BoxSession& session;
  LoaderLink& link;
  LoaderCommands& commands;

  // --- what the loader was asked, from the transcript

  // The bodies (transaction header taken off) of the command requests the
  // loader received since the last ClearRequests, retries included, in order.
  std::vector<Bytes> Requests() const;
  // Their command letters, "rdgghe".
  std::string Codes() const;
  // Forgets the transcript so far.
  void ClearRequests() { sim.transcript.clear(); }

  // --- the box's flash, read directly
  Bytes Flash(uint32_t address, size_t n) const;
};

// The address field of a request body that has one (EraseSector,
// ProgramMemory, ReadMemory), and the length field of one that has that too.
uint32_t RequestAddress(const Bytes& body);
uint32_t RequestLength(const Bytes& body);

}  // namespace zev::testing
