#pragma once
// The connection with one box's boot loader: speed negotiation, then
// request/answer transactions with a two-byte header, a time limit and three
// attempts. Each session has its own, around its own channel; nothing here is
// shared between links, so links on several ports run in parallel threads.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "link/frame_codec.h"
#include "link/result_codes.h"
#include "link/serial_channel.h"
#include "link/stop_request.h"

namespace zev {

constexpr uint32_t kMaxRequest = 1498;

// Sees every frame payload that crosses the link, in both directions, and
// the raw attention bytes. Used by --trace; off unless installed.
class LinkTraceSink {
 public:
  // kPassedOver: a well-formed answer to an earlier request, which the link
  // does not take for the current one (also one found unread before a
  // request goes out). kConflicting: such an answer that differs from the
  // one taken for a request with the same sequence bits.
  enum class Direction { kSent, kReceived, kSentRaw, kPassedOver, kConflicting };
  virtual ~LinkTraceSink() = default;
  virtual void OnTrace(Direction direction, const uint8_t* bytes, uint32_t n, uint32_t lineSpeed) = 0;
};

class LoaderLink {
 public:
  // `stop`, when given, is consulted before every request and negotiation
  // probe, and must outlive the link.
  explicit LoaderLink(std::unique_ptr<SerialChannel> channel, const StopRequest* stop = nullptr);
  // Around a channel the caller keeps owning (and looking at).
  explicit LoaderLink(SerialChannel& channel, const StopRequest* stop = nullptr);
  ~LoaderLink();
  LoaderLink(const LoaderLink&) = delete;
  LoaderLink& operator=(const LoaderLink&) = delete;

  // 0, kPortError, kNoAnswer, kSpeedNotConfirmed, kInterrupted, or
  // kConnectionLost when the port's device went away while the speed was
  // being agreed. Called only while closed.
  ResultCode OpenLink(const ResolvedPort& port, uint32_t speed);
  // Why the port could not be opened by the last OpenLink ("/dev/ttyUSB0:
  // permission denied ..."); empty when it opened or was never tried.
  const std::string& OpenFailureText() const { return m_openFailure; }
  // What the technician may do when the last OpenLink got no answer on a
  // port whose speed is set elsewhere (a raw TCP port); empty otherwise.
  const std::string& NoAnswerHint() const { return m_noAnswerHint; }
  void CloseLink();

  // The answer body's length (copied into `answer`), or kNoAnswer,
  // kRequestTooLong, kLinkClosed, kAnswerTooLong, kInterrupted, or
  // kLineNotClean when the line showed, before or while this request was
  // under way, that some request got two different answers: an answer taken
  // earlier (or this one) may belong to another request. The link then
  // forgets every answer it took, so one sign fails one request. And
  // kConnectionLost as soon as the port's device has gone: no attempt is
  // repeated on it, and the link is closed.
  //
  // The box's answers carry the request's two sequence bits and nothing
  // else that tells which request they answer, and those bits repeat every
  // four requests. So the link keeps the last answer taken for each value
  // of the bits and judges every well-formed answer it does not take
  // against it: answers that arrive while it waits for another request,
  // and the unread ones it finds before a request goes out (read, not
  // thrown away unseen). An identical copy is harmless.
  int Transact(const uint8_t* request, uint32_t n, uint8_t* answer, int maxAnswer, uint32_t extraMs);
  // Called once for each Transact whose request goes out on the wire, as
  // soon as its first attempt has been written, whatever then becomes of
  // its answer: the box may carry out a request that is stopped or lost
  // once it was written.
  void OnRequestWritten(std::function<void()> hook) { m_onWritten = std::move(hook); }

  bool IsOpen() const { return m_open; }
  // Whether the last OpenLink's connection was lost (its port's device went
  // away), and the device and the cause in words ("/dev/ttyUSB0: the device
  // was removed (read: end of file)").
  bool Lost() const { return !m_lostText.empty(); }
  const std::string& LostText() const { return m_lostText; }
  // Called once for each loss, as soon as the link notices it (Lost() and
  // LostText() say so by then), on the thread the link runs on.
  void OnLost(std::function<void()> hook) { m_onLost = std::move(hook); }
  // Waits on the open link, watching the port: 0, or kConnectionLost as
  // soon as its device goes.
  ResultCode Pause(uint32_t milliseconds);
  uint32_t LineSpeed() const { return m_channel->LineSpeed(); }
  SerialChannel& Channel() { return *m_channel; }
  void SetTraceSink(LinkTraceSink* sink) { m_trace = sink; }

  // (n + 2 + 1500) * 10000 / lineSpeed + extraMs + 200, in 32-bit arithmetic.
  static uint32_t AnswerTimeLimit(uint32_t n, uint32_t lineSpeed, uint32_t extraMs);

 private:
  ResultCode ProbeSpeed(uint32_t speed);
  ResultCode LoseConnection();
  ResultCode NegotiateSpeed(uint32_t requested);
  ResultCode Send(uint32_t n);
  int Receive(uint32_t timeLimitMs);
  void Trace(LinkTraceSink::Direction direction, int n);
  // What a received frame of `r` payload bytes is to the request in
  // m_requestFrame, by its header.
  enum class AnswerKind { kThisRequest, kEarlierRequest, kMalformed };
  AnswerKind JudgeAnswer(int r) const;
  // Reads the frames waiting unread before a request goes out and judges
  // each; true when one of them is a sign of an unclean line. `pending`
  // collects those with the current request's bits on a repeated attempt:
  // they may be this request's own late answer.
  bool DrainUnread(bool repeated);
  // Whether the well-formed frame of `r` bytes in m_answerFrame, which the
  // link does not take, contradicts the answer taken for its sequence bits.
  bool Contradicts(int r) const;
  void ForgetAnswers();

  // The last answer taken for each value of the sequence bits.
  struct TakenAnswer {
    bool known = false;
    uint32_t length = 0;
    uint8_t bytes[kMaxPayload] = {};
  };

  static constexpr uint8_t kHeaderFlag = 0x10;
  static constexpr uint8_t kSequenceBits = 0xC0;

  bool StopBlocks() const { return m_stop != nullptr && m_stop->BlocksLink(); }

  std::unique_ptr<SerialChannel> m_ownedChannel;
  SerialChannel* m_channel;
  const StopRequest* m_stop;
  bool m_open = false;
  uint8_t m_headerFlag = 0;
  uint8_t m_sequence = 0;
  uint8_t m_requestFrame[kMaxPayload] = {};
  uint8_t m_answerFrame[kMaxPayload] = {};
  TakenAnswer m_taken[4];
  // Frames with the current request's bits found before a repeated attempt.
  TakenAnswer m_pending;
  bool m_hasPending = false;
  bool m_pendingDiffer = false;
  LinkTraceSink* m_trace = nullptr;
  std::string m_openFailure;
  std::string m_noAnswerHint;
  std::string m_portName;
  std::string m_lostText;
  std::function<void()> m_onLost;
  std::function<void()> m_onWritten;
  bool m_drainGone = false;
};

}  // namespace zev
