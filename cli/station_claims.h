#pragma once
// Which port of a station is serving which serial number. Two boxes that
// report one serial number would both be given that serial number's plan
// row (one address for two boxes) and would share one record history; the
// second is refused while the first is at work.

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace zev::cli {

// Safe to use from the station's threads at once.
class SerialClaims {
 public:
  // Lets `port` serve `serial` until Release(port): nullopt when it may (no
  // other port is serving it), else the port that is. A serial number that
  // is "" (none was read) names no box and is never refused.
  std::optional<std::string> Claim(const std::string& serial, const std::string& port);
  // `port` has ended its run: what it served may be served anywhere again.
  void Release(const std::string& port);

 private:
  std::mutex m_mutex;
  // The port serving each serial number.
  std::map<std::string, std::string> m_serving;
};

}  // namespace zev::cli
