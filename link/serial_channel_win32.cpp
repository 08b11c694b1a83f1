// The system's Comm table: each entry calls its Windows namesake. What the
// channel makes of the results lives in comm_channel.cpp.

#include <windows.h>

#include <string>

#include "link/comm_channel.h"
#include "link/serial_channel.h"
#include "text/system_error.h"
#include "text/wide_text.h"

namespace zev {

namespace {

HANDLE Native(CommHandle port) { return static_cast<HANDLE>(port); }

class WindowsCommApi final : public CommApi {
 public:
  CommHandle CreateFileW(const std::string& device) override {
    const std::wstring wide = WideFromUtf8(device);
    if (wide.empty()) {
      ::SetLastError(ERROR_INVALID_NAME);
      return nullptr;
    }
    HANDLE port = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // A null handle is not one CreateFileW gives, but the table keeps it
    // for "none": refuse it rather than take it.
    if (port == nullptr) {
      ::SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    return port == INVALID_HANDLE_VALUE ? nullptr : port;
  }

  void CloseHandle(CommHandle port) override { ::CloseHandle(Native(port)); }

  bool SetupComm(CommHandle port, uint32_t receiveQueue, uint32_t transmitQueue) override {
    return ::SetupComm(Native(port), receiveQueue, transmitQueue);
  }

  bool GetCommProperties(CommHandle port) override {
    COMMPROP properties{};
    return ::GetCommProperties(Native(port), &properties);
  }

  bool GetCommState(CommHandle port, CommLineSettings& s) override {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(Native(port), &dcb)) return false;
    s.baudRate = dcb.BaudRate;
    s.byteSize = dcb.ByteSize;
    s.parity = dcb.Parity;
    s.stopBits = dcb.StopBits;
    s.binary = dcb.fBinary;
    s.parityCheck = dcb.fParity;
    s.outxCtsFlow = dcb.fOutxCtsFlow;
    s.outxDsrFlow = dcb.fOutxDsrFlow;
    s.dtrControl = static_cast<uint8_t>(dcb.fDtrControl);
    s.rtsControl = static_cast<uint8_t>(dcb.fRtsControl);
    s.outX = dcb.fOutX;
    s.inX = dcb.fInX;
    s.errorChar = dcb.fErrorChar;
    s.null = dcb.fNull;
    s.abortOnError = dcb.fAbortOnError;
    return true;
  }

  // The settings the channel does not change stay as the port reports them
  // now, so they are read again before the write.
  bool SetCommState(CommHandle port, const CommLineSettings& s) override {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(Native(port), &dcb)) return false;
    dcb.BaudRate = s.baudRate;
    dcb.ByteSize = s.byteSize;
    dcb.Parity = s.parity;
    dcb.StopBits = s.stopBits;
    dcb.fBinary = s.binary;
    dcb.fParity = s.parityCheck;
    dcb.fOutxCtsFlow = s.outxCtsFlow;
    dcb.fOutxDsrFlow = s.outxDsrFlow;
    dcb.fDtrControl = s.dtrControl;
    dcb.fRtsControl = s.rtsControl;
    dcb.fOutX = s.outX;
    dcb.fInX = s.inX;
    dcb.fErrorChar = s.errorChar;
    dcb.fNull = s.null;
    dcb.fAbortOnError = s.abortOnError;
    return ::SetCommState(Native(port), &dcb);
  }

  bool SetCommTimeouts(CommHandle port, const CommTimeoutSettings& t) override {
    COMMTIMEOUTS timeouts = {t.readInterval, t.readTotalMultiplier, t.readTotalConstant, t.writeTotalMultiplier,
                             t.writeTotalConstant};
    return ::SetCommTimeouts(Native(port), &timeouts);
  }

  bool ReadFile(CommHandle port, uint8_t* data, uint32_t count, uint32_t& got) override {
    DWORD n = 0;
    const bool ok = ::ReadFile(Native(port), data, count, &n, nullptr);
    got = n;
    return ok;
  }

  bool WriteFile(CommHandle port, const uint8_t* data, uint32_t count, uint32_t& written) override {
    DWORD n = 0;
    const bool ok = ::WriteFile(Native(port), data, count, &n, nullptr);
    written = n;
    return ok;
  }

  bool ClearCommError(CommHandle port, uint32_t& errors) override {
    DWORD e = 0;
    const bool ok = ::ClearCommError(Native(port), &e, nullptr);
    errors = e;
    return ok;
  }

  bool PurgeComm(CommHandle port, uint32_t flags) override { return ::PurgeComm(Native(port), flags); }
  uint32_t GetLastError() override { return ::GetLastError(); }
  uint32_t GetTickCount() override { return ::GetTickCount(); }
  void Sleep(uint32_t milliseconds) override { ::Sleep(milliseconds); }
  std::string ErrorText(uint32_t code) override { return SystemErrorText(code); }
};

static_assert(PURGE_RXCLEAR == kPurgeReceiveClear);
static_assert((CE_RXOVER | CE_OVERRUN | CE_RXPARITY | CE_FRAME | CE_BREAK) == kCommLineErrors);
static_assert(ERROR_DEVICE_REMOVED == win_error::kDeviceRemoved && ERROR_OPERATION_ABORTED == win_error::kOperationAborted &&
              ERROR_BAD_COMMAND == win_error::kBadCommand && ERROR_ACCESS_DENIED == win_error::kAccessDenied &&
              ERROR_SHARING_VIOLATION == win_error::kSharingViolation && ERROR_FILE_NOT_FOUND == win_error::kFileNotFound);

}  // namespace

// Windows releases a process's handles when it ends; a port holds nothing
// beyond them.
void ReleaseHeldPortForExit() {}

// A COM port is not looked at before it is opened: that would take it from
// a program about to use it.
PortAccess CheckPortAccess(const std::string&) { return {}; }

std::unique_ptr<SerialChannel> MakeDeviceSerialChannel() {
  return MakeCommSerialChannel(std::make_unique<WindowsCommApi>());
}

}  // namespace zev
