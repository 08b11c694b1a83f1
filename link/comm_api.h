#pragma once
// The Windows communications calls the serial channel makes, as a table
// of its own: the system's table calls Windows (serial_channel_win32.cpp),
// a test's table scripts what each call returns. The channel's logic
// (comm_channel.cpp) is built on every platform against this table, so it
// is tested natively as well as under Wine, which never fails a Comm call.

#include <cstdint>
#include <string>

namespace zev {

// The Windows error codes the channel tells apart (their winerror.h values).
namespace win_error {
constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kPathNotFound = 3;
constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kBadUnit = 20;
constexpr uint32_t kNotReady = 21;
constexpr uint32_t kBadCommand = 22;
constexpr uint32_t kGenFailure = 31;
constexpr uint32_t kSharingViolation = 32;
constexpr uint32_t kDevNotExist = 55;
constexpr uint32_t kSemTimeout = 121;
constexpr uint32_t kInvalidName = 123;
constexpr uint32_t kBadPathname = 161;
constexpr uint32_t kBusy = 170;
constexpr uint32_t kOperationAborted = 995;
constexpr uint32_t kDeviceRemoved = 1617;
}  // namespace win_error

// The line-error bits of ClearCommError's error word (CE_RXOVER ..
// CE_FRAME, CE_BREAK).
constexpr uint32_t kCommLineErrors = 0x0001 | 0x0002 | 0x0004 | 0x0008 | 0x0010;
// PurgeComm's PURGE_RXCLEAR.
constexpr uint32_t kPurgeReceiveClear = 0x0008;

// The settings of a DCB that the channel changes; the system's table keeps
// every other one as the port reports it.
struct CommLineSettings {
  uint32_t baudRate = 0;
  uint8_t byteSize = 0;
  uint8_t parity = 0;    // NOPARITY: 0
  uint8_t stopBits = 0;  // ONESTOPBIT: 0
  bool binary = false;
  bool parityCheck = false;
  bool outxCtsFlow = false;
  bool outxDsrFlow = false;
  uint8_t dtrControl = 0;  // DTR_CONTROL_DISABLE: 0
  uint8_t rtsControl = 0;  // RTS_CONTROL_DISABLE: 0
  bool outX = false;
  bool inX = false;
  bool errorChar = false;
  bool null = false;
  bool abortOnError = false;
};

struct CommTimeoutSettings {
  uint32_t readInterval = 0;
  uint32_t readTotalMultiplier = 0;
  uint32_t readTotalConstant = 0;
  uint32_t writeTotalMultiplier = 0;
  uint32_t writeTotalConstant = 0;
};

// An open device; nullptr stands for INVALID_HANDLE_VALUE.
using CommHandle = void*;

// Each call does what its Windows namesake does; a false result (or a null
// handle) leaves the cause for GetLastError.
class CommApi {
 public:
  virtual ~CommApi() = default;
  // Read and write, share mode 0, OPEN_EXISTING, synchronous; `device` is
  // UTF-8.
  virtual CommHandle CreateFileW(const std::string& device) = 0;
  virtual void CloseHandle(CommHandle port) = 0;
  virtual bool SetupComm(CommHandle port, uint32_t receiveQueue, uint32_t transmitQueue) = 0;
  virtual bool GetCommProperties(CommHandle port) = 0;
  virtual bool GetCommState(CommHandle port, CommLineSettings& settings) = 0;
  virtual bool SetCommState(CommHandle port, const CommLineSettings& settings) = 0;
  virtual bool SetCommTimeouts(CommHandle port, const CommTimeoutSettings& timeouts) = 0;
  virtual bool ReadFile(CommHandle port, uint8_t* data, uint32_t count, uint32_t& got) = 0;
  virtual bool WriteFile(CommHandle port, const uint8_t* data, uint32_t count, uint32_t& written) = 0;
  // `errors`: the port's error word, cleared by the call.
  virtual bool ClearCommError(CommHandle port, uint32_t& errors) = 0;
  virtual bool PurgeComm(CommHandle port, uint32_t flags) = 0;
  virtual uint32_t GetLastError() = 0;
  virtual uint32_t GetTickCount() = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;
  // The system's own words for an error code ("error 5: Access is denied").
  virtual std::string ErrorText(uint32_t code) = 0;
};

}  // namespace zev
