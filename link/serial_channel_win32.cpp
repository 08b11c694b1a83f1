// The serial channel on a Windows communications device (the Comm API),
// synchronous, with the port's own time-outs doing the waiting.

#include <windows.h>

#include <string>

#include "link/line_speeds.h"
#include "link/port_names.h"
#include "link/serial_channel.h"
#include "text/system_error.h"
#include "text/wide_text.h"

namespace zev {

namespace {

constexpr DWORD kReceiveQueueBytes = 1500;
constexpr DWORD kTransmitQueueBytes = 4500;

// One read attempt for one byte ends after at most 10 * 1 + 100 ms; a write
// of n bytes is given 10 * n + 100 ms.
constexpr COMMTIMEOUTS kTimeouts = {
    /*ReadIntervalTimeout=*/100,
    /*ReadTotalTimeoutMultiplier=*/10,
    /*ReadTotalTimeoutConstant=*/100,
    /*WriteTotalTimeoutMultiplier=*/10,
    /*WriteTotalTimeoutConstant=*/100,
};

// Why CreateFileW refused the port, in words a technician can act on. A COM
// port that another program (or this one) holds is refused as "access
// denied": that is what the error means for a communications device.
std::string OpenErrorText(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
      return "no such port";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return "in use by another program, or already open in this one";
    case ERROR_NOT_READY:
    case ERROR_GEN_FAILURE:
    case ERROR_SEM_TIMEOUT:
      return "the port does not answer (is its adapter plugged in?)";
    default:
      return "cannot open it (" + SystemErrorText(error) + ")";
  }
}

// "COM5" and "\\.\COM5" (any letter case) both open "\\.\COM5": a COM
// port above 9 cannot be opened without the device prefix. Any other text
// is a device path and is opened as it stands ("\\.\CNCA0").
std::string DeviceToOpen(const std::string& portName) {
  const int n = ComPortNumber(portName);
  return n > 0 ? PortName(n - 1) : portName;
}

class Win32SerialChannel final : public SerialChannel {
 public:
  ~Win32SerialChannel() override { CloseChannel(); }

  ResultCode OpenChannel(const std::string& portName) override {
    if (m_port != INVALID_HANDLE_VALUE) return Refuse(portName + ": this channel already has " + m_device + " open");
    if (portName.empty()) return Refuse("no serial port given");
    const std::string device = DeviceToOpen(portName);
    const std::wstring wide = WideFromUtf8(device);
    if (wide.empty()) return Refuse(portName + ": not a valid port name");
    HANDLE port = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) return Refuse(device + ": " + OpenErrorText(GetLastError()));

    const char* failedStep = nullptr;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    COMMPROP properties{};
    if (!SetupComm(port, kReceiveQueueBytes, kTransmitQueueBytes)) {
      failedStep = "SetupComm";
    } else if (!GetCommProperties(port, &properties)) {
      failedStep = "GetCommProperties";
    } else if (!GetCommState(port, &dcb)) {
      failedStep = "GetCommState";
    } else {
      MakeRaw(dcb);
      if (!SetCommState(port, &dcb)) {
        failedStep = "SetCommState";
      } else {
        COMMTIMEOUTS timeouts = kTimeouts;
        if (!SetCommTimeouts(port, &timeouts)) failedStep = "SetCommTimeouts";
      }
    }
    if (failedStep != nullptr) {
      const DWORD error = GetLastError();
      CloseHandle(port);
      // A file or another kind of device fails the first of these.
      return Refuse(device + ": not a serial port, or it refused the line settings (" + failedStep + ": " +
                    SystemErrorText(error) + ")");
    }
    m_port = port;
    m_device = device;
    m_failure.clear();
    m_lineSpeed = kOpeningLineSpeed;
    return kOk;
  }

  std::string OpenFailureText() const override { return m_failure; }

  ResultCode SetLineSpeed(uint32_t speed) override {
    if (m_port == INVALID_HANDLE_VALUE) return kPortError;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(m_port, &dcb)) return kPortError;
    m_lineSpeed = speed;
    dcb.BaudRate = speed;
    return SetCommState(m_port, &dcb) ? kOk : kPortError;
  }

  void PurgeReceive() override {
    if (m_port != INVALID_HANDLE_VALUE) PurgeComm(m_port, PURGE_RXCLEAR);
  }

  ResultCode ReadByte(uint32_t timeLimitMs, uint8_t& byte) override {
    if (m_port == INVALID_HANDLE_VALUE) return kPortLost;
    if (ReadAttempt(byte)) return kOk;
    // No time at all: the one attempt was the whole read (the link looks for
    // unread answers so before every request; waiting for the tick count to
    // move would cost each request up to its resolution, 16 ms).
    if (timeLimitMs == 0) {
      DWORD errors = 0;
      return ClearCommError(m_port, &errors, nullptr) ? kByteTimeout : kPortLost;
    }
    // The time limit counts from the end of the first unsuccessful attempt.
    const DWORD start = GetTickCount();
    while (true) {
      DWORD errors = 0;
      if (!ClearCommError(m_port, &errors, nullptr)) return kPortLost;
      if (static_cast<uint32_t>(GetTickCount() - start) > timeLimitMs) return kByteTimeout;
      if (ReadAttempt(byte)) return kOk;
    }
  }

  ResultCode WriteBytes(const uint8_t* data, uint32_t count) override {
    if (m_port == INVALID_HANDLE_VALUE) return kWriteFailed;
    DWORD written = 0;
    if (WriteFile(m_port, data, count, &written, nullptr)) return written == count ? kOk : kWriteFailed;
    DWORD errors = 0;
    ClearCommError(m_port, &errors, nullptr);
    return kWriteFailed;
  }

  void CloseChannel() override {
    if (m_port == INVALID_HANDLE_VALUE) return;
    CloseHandle(m_port);
    m_port = INVALID_HANDLE_VALUE;
    m_device.clear();
  }

  uint32_t LineSpeed() const override { return m_lineSpeed; }

 private:
  // Raw 8N1 at the opening speed without flow control; everything else
  // stays as the port reports it.
  static void MakeRaw(DCB& dcb) {
    dcb.BaudRate = kOpeningLineSpeed;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = 1;
    dcb.fParity = 0;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fErrorChar = 0;
    dcb.fNull = 0;
    // A line error stops reads and writes until ClearCommError, which
    // ReadByte and WriteBytes call: a damaged byte cannot slip through.
    dcb.fAbortOnError = 1;
  }

  // One ReadFile for one byte, bounded by the read time-outs. A failed read
  // (a line error with fAbortOnError) is an attempt without a byte.
  bool ReadAttempt(uint8_t& byte) {
    uint8_t b = 0;
    DWORD got = 0;
    if (ReadFile(m_port, &b, 1, &got, nullptr) && got == 1) {
      byte = b;
      return true;
    }
    return false;
  }

  ResultCode Refuse(std::string text) {
    m_failure = std::move(text);
    return kPortError;
  }

  HANDLE m_port = INVALID_HANDLE_VALUE;
  std::string m_device;   // as opened, while open
  std::string m_failure;  // why the last OpenChannel failed
  uint32_t m_lineSpeed = kOpeningLineSpeed;
};

}  // namespace

// Windows releases a process's handles when it ends; a port holds nothing
// beyond them.
void ReleaseHeldPortForExit() {}

// A COM port is not looked at before it is opened: that would take it from
// a program about to use it.
PortAccess CheckPortAccess(const std::string&) { return {}; }

std::unique_ptr<SerialChannel> MakeSystemSerialChannel() { return std::make_unique<Win32SerialChannel>(); }

}  // namespace zev
