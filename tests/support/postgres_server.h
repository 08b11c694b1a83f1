#pragma once
// A PostgreSQL server of Debian's postgresql package for the tests of the
// record database: its own cluster in a temporary folder, listening on
// loopback on a free port and on a socket in that folder, with trust
// authentication (nothing but this machine can reach it, and no password
// is ever needed). initdb and the server refuse root, so they run as the
// user nobody when the tests run as root. Started once per test program.

#include <sys/types.h>

#include <string>
#include <vector>

namespace zev::testing {

class PostgresServer {
 public:
  // The database and roles the tests use: `records init` runs as the
  // owner, the runs write as the writer, which may only INSERT and SELECT.
  static constexpr const char* kDatabase = "zevlink";
  static constexpr const char* kOwner = "zevlink_owner";
  static constexpr const char* kWriter = "zevlink_writer";

  // Makes the cluster and starts the server; Problem() says why when it
  // could not (Missing(): the server's programs are not installed).
  PostgresServer();
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // The one server of this test program, started on first use and stopped
  // by StopShared() (a gtest Environment's TearDown calls it).
  static PostgresServer& Shared();
  static void StopShared();

  bool Running() const { return m_running; }
  bool Missing() const { return m_missing; }
  const std::string& Problem() const { return m_problem; }
  int Port() const { return m_port; }

  // A connection string over loopback TCP, as `user`, to the tests' database.
  std::string Conninfo(const std::string& user = kWriter) const;

  // pg_ctl stop (-m fast, or -m immediate: the server ends at once, as if
  // killed, and recovers at its next start); pg_ctl start again on the same
  // port. False, with Problem(), when pg_ctl failed.
  bool Stop(bool immediate = false);
  bool Start();

  // Runs `sql` as the cluster's superuser in the tests' database: the rows
  // as texts (NULL as "<null>"); a failure fails the calling test.
  std::vector<std::vector<std::string>> Query(const std::string& sql);
  // A single value, "" when there is none.
  std::string Value(const std::string& sql);

 private:
  bool Run(const std::vector<std::string>& args, std::string& output);
  bool MakeCluster();

  bool m_running = false;
  bool m_missing = false;
  std::string m_problem;
  std::string m_bin;
  std::string m_dir;
  int m_port = 0;
  uid_t m_uid = 0;
  gid_t m_gid = 0;
  bool m_asOther = false;
};

}  // namespace zev::testing
