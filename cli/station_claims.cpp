/*
 * Claim and Release share one map of serial number to port, and each changes it only while holding
 * the one mutex.
 */
#include "cli/station_claims.h"

#include <iterator>

namespace zev::cli {

std::optional<std::string> SerialClaims::Claim(const std::string& serial, const std::string& port) {
  if (serial.empty()) return std::nullopt;
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto [it, fresh] = m_serving.emplace(serial, port);
  // emplace keeps the entry already there, so only a different port holding the serial number is
  // refused.
  if (!fresh && it->second != port) return it->second;
  return std::nullopt;
}

void SerialClaims::Release(const std::string& port) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_serving.begin(); it != m_serving.end();) {
    it = it->second == port ? m_serving.erase(it) : std::next(it);
  }
}

}  // namespace zev::cli
