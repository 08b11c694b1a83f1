/*
 * Runs a throwaway PostgreSQL cluster for the tests. The constructor finds initdb and pg_ctl and
 * makes a temporary folder, handed to nobody when running as root. It creates the cluster, tries
 * up to five probed ports, then makes the roles and database as the superuser over the folder's
 * socket. Every program goes through Run, which forks, drops to nobody where needed, sends output
 * to a log in the folder and waits under a guard. Shared keeps one instance until StopShared
 * resets it. The destructor stops a running server and deletes the folder; Problem holds the last
 * failure.
 */
#include "tests/support/postgres_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace zev::testing {

namespace {

// Far beyond what initdb or pg_ctl take; only there so that a test fails
// instead of hanging.
constexpr auto kProgramGuard = std::chrono::seconds(180);

// X_OK checks execute permission for the real user id.
bool Executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// pg_config's bindir, where initdb lives on most systems; Debian keeps the
// server's programs in /usr/lib/postgresql/VERSION/bin instead.
std::string ServerBinDir() {
  if (FILE* p = ::popen("pg_config --bindir 2>/dev/null", "r")) {
    char buffer[512] = {};
    // Only the first line is read, at most 511 characters.
    const bool got = std::fgets(buffer, sizeof buffer, p) != nullptr;
    ::pclose(p);
    std::string dir = got ? buffer : "";
    while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r')) dir.pop_back();
    if (!dir.empty() && Executable(dir + "/initdb") && Executable(dir + "/pg_ctl")) return dir;
  }
  std::vector<std::string> found;
  std::error_code ec;
  // With ec, a missing /usr/lib/postgresql makes an empty loop instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::string bin = entry.path().string() + "/bin";
    if (Executable(bin + "/initdb") && Executable(bin + "/pg_ctl")) found.push_back(bin);
  }
  if (found.empty()) return "";
  // The newest version: the folders are named by their version number.
  auto version = [](const std::string& bin) {
    // A folder named "16" gives 16; a non-numeric name gives 0 and sorts first.
    return std::atoi(std::filesystem::path(bin).parent_path().filename().string().c_str());
  };
  std::sort(found.begin(), found.end(), [&](const std::string& a, const std::string& b) { return version(a) < version(b); });
  return found.back();
}

// A port nobody listens on now. Another program may take it before the
// server does; Start() then fails and a new one is tried.
int FreePort() {
  // Binding to port 0 lets the kernel pick a free one, which getsockname reads back; any failure
  // returns 0.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

std::unique_ptr<PostgresServer>& SharedSlot() {
  // Lives until StopShared resets it or the program exits.
  static std::unique_ptr<PostgresServer> server;
  return server;
}

}  // namespace

PostgresServer& PostgresServer::Shared() {
  if (!SharedSlot()) SharedSlot() = std::make_unique<PostgresServer>();
  return *SharedSlot();
}

void PostgresServer::StopShared() { SharedSlot().reset(); }

PostgresServer::PostgresServer() {
  m_bin = ServerBinDir();
  if (m_bin.empty()) {
    // Only this case sets m_missing, so a caller can tell absent programs from a broken setup.
    m_missing = true;
    m_problem = "no PostgreSQL server programs (initdb, pg_ctl) found: install Debian's postgresql package";
    return;
  }
  // mkdtemp replaces the XXXXXX in place, so tmpl holds the new path afterwards.
  char tmpl[] = "/tmp/zevlink-pg-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    m_problem = "cannot make a temporary folder";
    return;
  }
  m_dir = tmpl;
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
      m_problem = "no user nobody to run the server as";
      return;
    }
    // These ids are used by Run's child process whenever m_asOther is set.
    m_uid = nobody->pw_uid;
    m_gid = nobody->pw_gid;
    m_asOther = true;
    // Without this, nobody could write the cluster and logs into a folder owned by root.
    if (::chown(m_dir.c_str(), m_uid, m_gid) != 0) {
      m_problem = "cannot give " + m_dir + " to nobody";
      return;
    }
  }
  if (!MakeCluster()) return;
  // Start sets m_running, which ends the loop at the first success; after five failures Problem
  // holds the last pg_ctl output.
  for (int attempt = 0; attempt < 5 && !m_running; ++attempt) {
    m_port = FreePort();
    Start();
  }
  if (!m_running) return;
  // The roles and the database, and what the documented writing role may
  // do with tables its owner makes later: INSERT and SELECT, nothing else.
  const std::string setup[] = {
      std::string("CREATE ROLE ") + kOwner + " LOGIN",
      std::string("CREATE ROLE ") + kWriter + " LOGIN",
      std::string("CREATE DATABASE ") + kDatabase + " OWNER " + kOwner,
  };
  // A host that is a folder path makes libpq use the Unix socket there (see -k in Start). The
  // setup connects to the postgres database because the tests' database does not exist yet.
  std::string base = "host=" + m_dir + " port=" + std::to_string(m_port) + " user=postgres dbname=";
  for (const std::string& sql : setup) {
    PGconn* c = PQconnectdb((base + "postgres").c_str());
    PGresult* r = PQexec(c, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) m_problem = sql + ": " + PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
    if (!ok) {
      m_running = false;
      return;
    }
  }
  // Goes through Query, so a failure here fails the current test through EXPECT_TRUE rather than
  // setting Problem.
  Query(std::string("ALTER DEFAULT PRIVILEGES FOR ROLE ") + kOwner + " GRANT SELECT, INSERT ON TABLES TO " + kWriter);
}

PostgresServer::~PostgresServer() {
  if (m_running) Stop(false);
  if (!m_dir.empty()) {
    std::error_code ec;
    // The error_code keeps a failed removal from throwing in the destructor.
    std::filesystem::remove_all(m_dir, ec);
  }
}

bool PostgresServer::Run(const std::vector<std::string>& args, std::string& output) {
  // Every Run writes to this one log and truncates it, so output holds only this program's text.
  const std::string log = m_dir + "/program.log";
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The order is setgroups, setgid, then setuid: once the user id is dropped, the groups can no
    // longer be changed. Exit 126 marks a failed setup.
    if (m_asOther && (::setgroups(0, nullptr) != 0 || ::setgid(m_gid) != 0 || ::setuid(m_uid) != 0)) _exit(126);
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (fd < 0 || in < 0) _exit(126);
    ::dup2(in, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    if (::chdir(m_dir.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    // args[0] must be a full path, since execv does no PATH search.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    // Reached only when execv itself fails.
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + kProgramGuard;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs; it is polled every 20 ms.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      output = "killed after " + std::to_string(kProgramGuard.count()) + " s";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  output = text.str();
  // True only for a normal exit with status 0. A signal, 126 or 127 gives false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool PostgresServer::MakeCluster() {
  std::string output;
  // --no-sync: the cluster is thrown away with the test; the server itself
  // keeps its ordinary fsync, so that what a test sees is what a user's
  // server does.
  if (!Run({m_bin + "/initdb", "-D", m_dir + "/data", "-U", "postgres", "--auth=trust", "-E", "UTF8",
            "--locale=C", "--no-sync"},
           output)) {
    m_problem = "initdb failed: " + output;
    return false;
  }
  return true;
}

bool PostgresServer::Start() {
  std::string output;
  // -k puts the socket in the temporary folder, where the setup and Query connect. TCP is bound to
  // loopback on the probed port.
  const std::string options = "-k " + m_dir + " -c listen_addresses=127.0.0.1 -p " + std::to_string(m_port);
  // -w waits until the server accepts connections, at most 120 s, well inside Run's 180 s guard.
  m_running = Run({m_bin + "/pg_ctl", "-w", "-t", "120", "-D", m_dir + "/data", "-l", m_dir + "/server.log", "-o",
                   options, "start"},
                  output);
  if (!m_running) m_problem = "pg_ctl start failed: " + output;
  return m_running;
}

bool PostgresServer::Stop(bool immediate) {
  std::string output;
  const bool ok = Run({m_bin + "/pg_ctl", "-w", "-t", "120", "-D", m_dir + "/data", "-m",
                       immediate ? "immediate" : "fast", "stop"},
                      output);
  if (!ok) m_problem = "pg_ctl stop failed: " + output;
  // A failed stop leaves m_running true.
  m_running = !ok;
  return ok;
}

std::string PostgresServer::Conninfo(const std::string& user) const {
  // Unlike the superuser's socket connections, this one goes over TCP to 127.0.0.1.
  return "host=127.0.0.1 port=" + std::to_string(m_port) + " dbname=" + kDatabase + " user=" + user;
}

std::vector<std::vector<std::string>> PostgresServer::Query(const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  const std::string info =
      "host=" + m_dir + " port=" + std::to_string(m_port) + " user=postgres dbname=" + kDatabase;
  PGconn* c = PQconnectdb(info.c_str());
  PGresult* r = PQexec(c, sql.c_str());
  const ExecStatusType status = PQresultStatus(r);
  // EXPECT_TRUE records a failure but carries on. A result without rows has PQntuples 0, so rows
  // stays empty.
  EXPECT_TRUE(status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) << sql << ": " << PQerrorMessage(c);
  for (int i = 0; i < PQntuples(r); ++i) {
    std::vector<std::string> row;
    // PQgetvalue gives "" for NULL, so the marker tells NULL from an empty text.
    for (int j = 0; j < PQnfields(r); ++j) row.push_back(PQgetisnull(r, i, j) ? "<null>" : PQgetvalue(r, i, j));
    rows.push_back(row);
  }
  PQclear(r);
  PQfinish(c);
  return rows;
}

std::string PostgresServer::Value(const std::string& sql) {
  const auto rows = Query(sql);
  // The first column of the first row.
  return rows.empty() || rows[0].empty() ? "" : rows[0][0];
}

}  // namespace zev::testing
