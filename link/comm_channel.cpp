// The serial channel on a Windows communications device, synchronous, with
// the port's own time-outs doing the waiting. Every call goes through the
// Comm table, so what the channel makes of each result is tested with
// results Windows gives only on real hardware (a pulled USB adapter, a port
// held by another program).

#include "link/comm_channel.h"

#include <algorithm>
#include <utility>

#include "link/line_speeds.h"
#include "link/port_names.h"

namespace zev {

namespace {

constexpr uint32_t kReceiveQueueBytes = 1500;
constexpr uint32_t kTransmitQueueBytes = 4500;
// How often a pause asks whether the device is still there.
constexpr uint32_t kPauseCheckMs = 50;

// One read attempt for one byte ends after at most 10 * 1 + 100 ms; a write
// of n bytes is given 10 * n + 100 ms.
constexpr CommTimeoutSettings kTimeouts = {
    /*readInterval=*/100,
    /*readTotalMultiplier=*/10,
    /*readTotalConstant=*/100,
    /*writeTotalMultiplier=*/10,
    /*writeTotalConstant=*/100,
};

// What a call on an open port fails with once its device has gone: a USB
// adapter pulled out, a Bluetooth port whose partner has left. None of
// them passes; the port must be opened again once the device is back.
bool MeansDeviceGone(uint32_t code) {
  return code == win_error::kDeviceRemoved || code == win_error::kAccessDenied || code == win_error::kBadCommand ||
         code == win_error::kOperationAborted;
}

class CommSerialChannel final : public SerialChannel {
 public:
  explicit CommSerialChannel(std::unique_ptr<CommApi> api) : m_api(std::move(api)) {}
  ~CommSerialChannel() override { CloseChannel(); }

  ResultCode OpenChannel(const ResolvedPort& resolved) override {
    const std::string& portName = resolved.name;
    if (m_port != nullptr) return Refuse(portName + ": this channel already has " + m_device + " open");
    if (resolved.device.empty()) return Refuse("no serial port given");
    // Already in the form Windows opens, for a port resolved by the front end.
    const std::string device = CommDeviceToOpen(resolved.device);
    CommHandle port = m_api->CreateFileW(device);
    if (port == nullptr) return Refuse(device + ": " + OpenErrorText(m_api->GetLastError()));

    const char* failedStep = nullptr;
    CommLineSettings line;
    if (!m_api->SetupComm(port, kReceiveQueueBytes, kTransmitQueueBytes)) {
      failedStep = "SetupComm";
    } else if (!m_api->GetCommProperties(port)) {
      failedStep = "GetCommProperties";
    } else if (!m_api->GetCommState(port, line)) {
      failedStep = "GetCommState";
    } else {
      MakeRaw(line);
      if (!m_api->SetCommState(port, line)) {
        failedStep = "SetCommState";
      } else if (!m_api->SetCommTimeouts(port, kTimeouts)) {
        failedStep = "SetCommTimeouts";
      }
    }
    if (failedStep != nullptr) {
      const uint32_t code = Record(failedStep);
      m_api->CloseHandle(port);
      // A file or another kind of device fails the first of these.
      return Refuse(device + ": not a serial port, or it refused the line settings (" + failedStep + ": " +
                    m_api->ErrorText(code) + ")");
    }
    m_port = port;
    m_device = device;
    m_failure.clear();
    m_lostText.clear();
    m_gone = false;
    m_lineSpeed = kOpeningLineSpeed;
    return kOk;
  }

  std::string OpenFailureText() const override { return m_failure; }

  ResultCode SetLineSpeed(uint32_t speed) override {
    if (m_gone) return kDeviceGone;
    if (m_port == nullptr) return kPortError;
    CommLineSettings line;
    if (!m_api->GetCommState(m_port, line)) return ConfigureFailed("GetCommState");
    m_lineSpeed = speed;
    line.baudRate = speed;
    return m_api->SetCommState(m_port, line) ? kOk : ConfigureFailed("SetCommState");
  }

  void PurgeReceive() override {
    if (m_gone || m_port == nullptr) return;
    if (!m_api->PurgeComm(m_port, kPurgeReceiveClear) && MeansDeviceGone(Record("PurgeComm"))) MarkGone();
  }

  ResultCode ReadByte(uint32_t timeLimitMs, uint8_t& byte) override {
    if (m_gone) return kDeviceGone;
    if (m_port == nullptr) return kPortLost;
    ResultCode rc = ReadAttempt(byte);
    if (rc != kByteTimeout) return rc;
    // No time at all: the one attempt was the whole read (the link looks for
    // unread answers so before every request; waiting for the tick count to
    // move would cost each request up to its resolution, 16 ms).
    if (timeLimitMs == 0) {
      uint32_t errors = 0;
      rc = ClearErrors(errors);
      return rc == kOk ? kByteTimeout : rc;
    }
    // The time limit counts from the end of the first unsuccessful attempt.
    const uint32_t start = m_api->GetTickCount();
    while (true) {
      uint32_t errors = 0;
      if (rc = ClearErrors(errors); rc != kOk) return rc;
      if (m_api->GetTickCount() - start > timeLimitMs) return kByteTimeout;
      if (rc = ReadAttempt(byte); rc != kByteTimeout) return rc;
    }
  }

  ResultCode WriteBytes(const uint8_t* data, uint32_t count) override {
    if (m_gone) return kDeviceGone;
    if (m_port == nullptr) return kWriteFailed;
    uint32_t written = 0;
    if (m_api->WriteFile(m_port, data, count, written)) {
      if (written == count) return kOk;
      m_lastError = {"WriteFile", 0,
                     "only " + std::to_string(written) + " of " + std::to_string(count) +
                         " bytes written within the time-out"};
      return kWriteFailed;
    }
    const uint32_t code = Record("WriteFile");
    uint32_t errors = 0;
    const ResultCode cleared = ClearErrors(errors);
    if (cleared == kDeviceGone) return kDeviceGone;
    if (Gone(code, cleared, errors)) return MarkGone();
    return kWriteFailed;
  }

  void CloseChannel() override {
    if (m_port == nullptr) return;
    m_api->CloseHandle(m_port);
    m_port = nullptr;
  }

  uint32_t LineSpeed() const override { return m_lineSpeed; }
  ChannelError LastError() const override { return m_lastError; }
  std::string LostText() const override { return m_lostText; }
  uint32_t Ticks() override { return m_api->GetTickCount(); }

  ResultCode Pause(uint32_t milliseconds) override {
    const uint32_t start = m_api->GetTickCount();
    while (true) {
      if (m_gone) return kDeviceGone;
      if (m_port != nullptr) {
        uint32_t errors = 0;
        if (ClearErrors(errors) == kDeviceGone) return kDeviceGone;
      }
      const uint32_t elapsed = m_api->GetTickCount() - start;
      if (elapsed >= milliseconds) return kOk;
      m_api->Sleep(std::min(kPauseCheckMs, milliseconds - elapsed));
    }
  }

 private:
  // Raw 8N1 at the opening speed without flow control; everything else
  // stays as the port reports it.
  static void MakeRaw(CommLineSettings& line) {
    line.baudRate = kOpeningLineSpeed;
    line.byteSize = 8;
    line.parity = 0;
    line.stopBits = 0;
    line.binary = true;
    line.parityCheck = false;
    line.outxCtsFlow = false;
    line.outxDsrFlow = false;
    line.dtrControl = 0;
    line.rtsControl = 0;
    line.outX = false;
    line.inX = false;
    line.errorChar = false;
    line.null = false;
    // A line error stops reads and writes until ClearCommError, which
    // ReadByte and WriteBytes call: a damaged byte cannot slip through.
    line.abortOnError = true;
  }

  // Why CreateFileW refused the port, in words a technician can act on,
  // with the system's own cause. A COM port that another program (or this
  // one) holds is refused as "access denied": that is what the error means
  // for a communications device.
  std::string OpenErrorText(uint32_t code) {
    const std::string cause = " (" + m_api->ErrorText(code) + ")";
    switch (code) {
      case win_error::kFileNotFound:
      case win_error::kPathNotFound:
      case win_error::kBadPathname:
      case win_error::kInvalidName:
      case win_error::kBadUnit:
      case win_error::kDevNotExist:
        return "no such port" + cause;
      case win_error::kAccessDenied:
      case win_error::kSharingViolation:
      case win_error::kBusy:
        return "in use by another program, or already open in this one" + cause;
      case win_error::kNotReady:
      case win_error::kGenFailure:
      case win_error::kSemTimeout:
        return "the port does not answer (is its adapter plugged in?)" + cause;
      default:
        return "cannot open it" + cause;
    }
  }

  // Keeps the cause of a failed call; returns its code.
  uint32_t Record(const char* call) {
    const uint32_t code = m_api->GetLastError();
    m_lastError = {call, static_cast<long>(code), m_api->ErrorText(code)};
    return code;
  }

  ResultCode MarkGone() {
    if (!m_gone) m_lostText = m_device + ": the device was removed";
    m_gone = true;
    return kDeviceGone;
  }

  ResultCode ConfigureFailed(const char* call) { return MeansDeviceGone(Record(call)) ? MarkGone() : kPortError; }

  // kOk, kPortLost (the error state cannot be fetched: the port may come
  // back) or kDeviceGone.
  ResultCode ClearErrors(uint32_t& errors) {
    errors = 0;
    if (m_api->ClearCommError(m_port, errors)) return kOk;
    return MeansDeviceGone(Record("ClearCommError")) ? MarkGone() : kPortLost;
  }

  // Whether a read or write that failed with `code` says the device has
  // gone. With fAbortOnError a line error aborts reads and writes as well:
  // that abort is told apart by the line error ClearCommError then reports.
  static bool Gone(uint32_t code, ResultCode cleared, uint32_t errors) {
    if (!MeansDeviceGone(code)) return false;
    if (code != win_error::kOperationAborted) return true;
    return cleared == kOk && (errors & kCommLineErrors) == 0;
  }

  // One ReadFile for one byte, bounded by the read time-outs: kOk with the
  // byte, kByteTimeout without one (also after a line error, which is
  // cleared), kPortLost or kDeviceGone.
  ResultCode ReadAttempt(uint8_t& byte) {
    uint8_t b = 0;
    uint32_t got = 0;
    if (m_api->ReadFile(m_port, &b, 1, got)) {
      if (got != 1) return kByteTimeout;
      byte = b;
      return kOk;
    }
    const uint32_t code = Record("ReadFile");
    if (!MeansDeviceGone(code)) return kByteTimeout;
    uint32_t errors = 0;
    const ResultCode cleared = ClearErrors(errors);
    if (cleared == kDeviceGone || Gone(code, cleared, errors)) return MarkGone();
    return cleared == kOk ? kByteTimeout : cleared;
  }

  ResultCode Refuse(std::string text) {
    m_failure = std::move(text);
    return kPortError;
  }

  std::unique_ptr<CommApi> m_api;
  CommHandle m_port = nullptr;
  std::string m_device;    // as last opened
  std::string m_failure;   // why the last OpenChannel failed
  std::string m_lostText;  // set once the device has gone
  bool m_gone = false;
  ChannelError m_lastError;
  uint32_t m_lineSpeed = kOpeningLineSpeed;
};

}  // namespace

std::string CommDeviceToOpen(const std::string& portName) {
  const int n = ComPortNumber(portName);
  return n > 0 ? PortName(n - 1) : portName;
}

std::unique_ptr<SerialChannel> MakeCommSerialChannel(std::unique_ptr<CommApi> api) {
  return std::make_unique<CommSerialChannel>(std::move(api));
}

}  // namespace zev
