#pragma once
// The one connection with the box's boot loader: speed negotiation, then
// request/answer transactions with a two-byte header, a time limit and three
// attempts. The process uses LoaderLink::Instance(); the channel behind it can
// be swapped for a scope (ScopedLinkChannel), so the dialog and the commands
// can run against an in-memory box on virtual time. Tests of the link itself
// build their own LoaderLink around an in-memory channel.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "link/frame_codec.h"
#include "link/result_codes.h"
#include "link/serial_channel.h"

namespace zev {

constexpr uint32_t kMaxRequest = 1498;

// Sees every frame payload that crosses the link, in both directions, and
// the raw attention bytes. Used by --trace; off unless installed.
class LinkTraceSink {
 public:
  // kPassedOver: a well-formed answer to an earlier request, which the link
  // does not take for the current one.
  enum class Direction { kSent, kReceived, kSentRaw, kPassedOver };
  virtual ~LinkTraceSink() = default;
  virtual void OnTrace(Direction direction, const uint8_t* bytes, uint32_t n, uint32_t lineSpeed) = 0;
};

class LoaderLink {
 public:
  explicit LoaderLink(std::unique_ptr<SerialChannel> channel);
  ~LoaderLink();
  LoaderLink(const LoaderLink&) = delete;
  LoaderLink& operator=(const LoaderLink&) = delete;

  // The process-wide link on the system's serial channel.
  static LoaderLink& Instance();

  // 0, kPortError, kNoAnswer, kSpeedNotConfirmed or kInterrupted. Called
  // only while closed.
  ResultCode OpenLink(const std::string& portName, uint32_t speed);
  // Why the port could not be opened by the last OpenLink ("/dev/ttyUSB0:
  // permission denied ..."); empty when it opened or was never tried.
  const std::string& OpenFailureText() const { return m_openFailure; }
  void CloseLink();

  // The answer body's length (copied into `answer`), or kNoAnswer,
  // kRequestTooLong, kLinkClosed, kAnswerTooLong, kInterrupted.
  int Transact(const uint8_t* request, uint32_t n, uint8_t* answer, int maxAnswer, uint32_t extraMs);

  bool IsOpen() const { return m_open; }
  uint32_t LineSpeed() const { return m_channel->LineSpeed(); }
  SerialChannel& Channel() { return *m_channel; }
  // Puts `channel` behind the link and returns the one it had; the link is
  // closed first, so no session crosses from one channel to the other.
  std::unique_ptr<SerialChannel> ReplaceChannel(std::unique_ptr<SerialChannel> channel);
  void SetTraceSink(LinkTraceSink* sink) { m_trace = sink; }

  // (n + 2 + 1500) * 10000 / lineSpeed + extraMs + 200, in 32-bit arithmetic.
  static uint32_t AnswerTimeLimit(uint32_t n, uint32_t lineSpeed, uint32_t extraMs);

 private:
  bool ProbeSpeed(uint32_t speed);
  ResultCode NegotiateSpeed(uint32_t requested);
  ResultCode Send(uint32_t n);
  int Receive(uint32_t timeLimitMs);
  void Trace(LinkTraceSink::Direction direction, int n);
  // What a received frame of `r` payload bytes is to the request in
  // m_requestFrame, by its header.
  enum class AnswerKind { kThisRequest, kEarlierRequest, kMalformed };
  AnswerKind JudgeAnswer(int r) const;

  static constexpr uint8_t kHeaderFlag = 0x10;
  static constexpr uint8_t kSequenceBits = 0xC0;

  std::unique_ptr<SerialChannel> m_channel;
  bool m_open = false;
  uint8_t m_headerFlag = 0;
  uint8_t m_sequence = 0;
  uint8_t m_requestFrame[kMaxPayload] = {};
  uint8_t m_answerFrame[kMaxPayload] = {};
  LinkTraceSink* m_trace = nullptr;
  std::string m_openFailure;
};

// For as long as it lives, the process-wide link talks through `channel`
// (which the caller keeps owning); then the previous channel is back.
class ScopedLinkChannel {
 public:
  explicit ScopedLinkChannel(SerialChannel& channel);
  ~ScopedLinkChannel();
  ScopedLinkChannel(const ScopedLinkChannel&) = delete;
  ScopedLinkChannel& operator=(const ScopedLinkChannel&) = delete;

 private:
  std::unique_ptr<SerialChannel> m_previous;
};

// The process-wide link's operations, as the procedures above call them.
inline ResultCode OpenLink(const std::string& portName, uint32_t speed) {
  return LoaderLink::Instance().OpenLink(portName, speed);
}
inline void CloseLink() { LoaderLink::Instance().CloseLink(); }

}  // namespace zev
