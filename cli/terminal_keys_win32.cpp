/*
 * Reads console keys one at a time on Windows. Start saves the console's input mode and turns off
 * line input and echo. Next waits on the input handle and takes one key-down record. Stop or
 * RestoreTerminalForExit puts the saved mode back. Start refuses while the shared flag says the
 * mode is changed, so a second reader cannot overwrite the saved mode.
 */
#include "cli/terminal_keys.h"

#include <windows.h>

#include <atomic>

namespace zev::cli {

namespace {

DWORD g_savedMode = 0;
std::atomic<bool> g_changed{false};

}  // namespace

void RestoreTerminalForExit() {
  if (g_changed.load()) SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), g_savedMode);
}

TerminalKeys::~TerminalKeys() { Stop(); }

bool TerminalKeys::Start() {
  if (m_started || g_changed.load()) return false;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (in == INVALID_HANDLE_VALUE || in == nullptr || !GetConsoleMode(in, &mode)) return false;
  g_savedMode = mode;
  // Set before the change, so a RestoreTerminalForExit that runs in between still puts the saved
  // mode back.
  g_changed.store(true);
  // Keys one by one and unechoed; processed input stays, so Ctrl+C is
  // still the stop request the console handler knows.
  if (!SetConsoleMode(in, (mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) | ENABLE_PROCESSED_INPUT)) {
    g_changed.store(false);
    return false;
  }
  m_started = true;
  return true;
}

std::optional<char> TerminalKeys::Next(std::chrono::milliseconds wait) {
  if (!m_started || m_ended) return std::nullopt;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (WaitForSingleObject(in, static_cast<DWORD>(wait.count())) != WAIT_OBJECT_0) return std::nullopt;
  INPUT_RECORD record{};
  DWORD read = 0;
  if (!ReadConsoleInputW(in, &record, 1, &read)) {
    m_ended = true;
    return std::nullopt;
  }
  // Key releases, mouse and focus events are not keys typed.
  if (read != 1 || record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) return std::nullopt;
  const wchar_t c = record.Event.KeyEvent.uChar.UnicodeChar;
  // Only nonzero ASCII characters count as keys; any other character gives nullopt.
  if (c == 0 || c > 0x7F) return std::nullopt;
  return static_cast<char>(c);
}

void TerminalKeys::Stop() {
  if (!m_started) return;
  m_started = false;
  SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), g_savedMode);
  g_changed.store(false);
}

}  // namespace zev::cli
