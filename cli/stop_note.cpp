#include "cli/stop_note.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace zev::cli {

namespace {

// Lock-free atomics are safe to read in a signal handler, and on Windows
// the handler runs on a thread of its own.
char g_lines[2][kStopNoteSize];
std::atomic<size_t> g_lengths[2];
std::atomic<int> g_current{0};
static_assert(std::atomic<size_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

}  // namespace

void PrepareStopNote(const std::string& line) {
  const int next = 1 - g_current.load(std::memory_order_relaxed);
  size_t n = std::min(line.size(), kStopNoteSize);
  std::memcpy(g_lines[next], line.data(), n);
  if (n == kStopNoteSize && line.size() > kStopNoteSize) g_lines[next][n - 1] = '\n';
  g_lengths[next].store(n, std::memory_order_relaxed);
  g_current.store(next, std::memory_order_release);
}

const char* StopNote(size_t& length) {
  const int current = g_current.load(std::memory_order_acquire);
  length = g_lengths[current].load(std::memory_order_relaxed);
  return g_lines[current];
}

}  // namespace zev::cli
