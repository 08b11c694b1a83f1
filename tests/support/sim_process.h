#pragma once
// Runs zev5-sim as a child process for a test: the simulator prints the path
// of its pseudo-terminal as the first line of its standard output; the
// destructor stops it (SIGTERM, then SIGKILL after a grace period).

#include <string>
#include <sys/types.h>
#include <vector>

namespace zev::testing {

// Path of the zev5-sim executable: $ZEV5_SIM, or the one built beside the tests.
std::string SimExecutable();

class SimProcess {
 public:
  explicit SimProcess(const std::vector<std::string>& args = {});
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool Started() const { return !m_port.empty(); }
  const std::string& Port() const { return m_port; }
  pid_t Pid() const { return m_pid; }
  // SIGTERM and wait (the simulator saves its state file on the way out);
  // returns the exit status, or -1.
  int Stop();
  // SIGKILL and wait: the box vanishes.
  void Kill();
  // Everything the simulator wrote to stderr so far (it goes to a temp file).
  std::string ErrorOutput() const;

 private:
  pid_t m_pid = -1;
  std::string m_port;
  std::string m_errPath;
};

// A fresh temporary directory, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Path() const { return m_path; }
  std::string File(const std::string& name) const { return m_path + "/" + name; }
 private:
  std::string m_path;
};

}  // namespace zev::testing
