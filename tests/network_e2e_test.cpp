// zevlink-cli on ports behind a real serial device server: Debian's ser2net
// in front of simulated boxes that judge their terminal's line speed
// (--pace), each started and stopped by the test on loopback.

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "tests/support/cli_box_fixture.h"
#include "tests/support/ser2net_server.h"

namespace zev::testing {
namespace {

class NetworkEndToEnd : public CliBoxTest {
 protected:
  void SetUp() override {
    CliBoxTest::SetUp();
    if (!Ser2netInstalled()) GTEST_SKIP() << "ser2net is not installed (scripts/install-deps.sh installs it)";
  }
  // A box at 9600 bit/s, as it comes out of reset, behind a fresh server.
  void StartBehindServer(std::vector<std::string> simArgs = {}) {
    simArgs.insert(simArgs.begin(), "--pace");
    StartSim(simArgs);
    server = std::make_unique<Ser2netServer>(std::vector<std::string>{sim->Port()});
    ASSERT_TRUE(server->Started()) << server->Log();
  }
  CliResult CliAt(const std::string& port, std::vector<std::string> args,
                  const std::function<void(const std::string&)>& onOutput = {}) {
    std::vector<std::string> all = {"--port", port, "--files", files.Path()};
    all.insert(all.end(), args.begin(), args.end());
    return RunCli(all, config.Path(), onOutput);
  }
  std::unique_ptr<Ser2netServer> server;
};

// The box judges its terminal's speed: an update at 115200 over RFC 2217
// passes only if every speed change reached the pseudo-terminal in time.
// About 15 s: a real server and a paced box.
TEST_F(NetworkEndToEnd, UpdateVerifyTransmitOverRfc2217RunAtTheSpeedTheToolSets) {
  StartBehindServer();
  PutMaintenanceFiles();
  CliResult r = CliAt(server->Rfc2217Url(0), {"--speed", "115200", "--json", "--ip", "10.0.0.2", "--mask",
                                              "255.255.255.0", "--gateway", "10.0.0.1", "--host", "10.0.0.9",
                                              "update", "verify", "transmit"});
  ASSERT_EQ(r.exitStatus, 0) << r.err << sim->ErrorOutput();
  const JsonDocument doc = Json(r);
  EXPECT_EQ(doc.at("channel"), "rfc2217");
  EXPECT_EQ(doc.at("speed"), 115200);
  EXPECT_EQ(doc.at("device"), server->Rfc2217Url(0));
  EXPECT_EQ(doc.at("after").at("firmware"), "1.02");
  // Only the negotiation's first probe, at 115200 before the box agreed to it.
  const std::string log = sim->ErrorOutput();
  EXPECT_EQ(log.find("garbage", log.find("garbage") + 1), std::string::npos) << log;
}

// A raw TCP port: the line stays at the server's speed, the tool never asks
// the box for another one, and the record tells the speed only as given.
// About 11 s: a real server and a paced box.
TEST_F(NetworkEndToEnd, ARawTcpPortTalksAtTheServersSpeed) {
  // The bench's server and box at 115200 (at 9600 an update takes minutes).
  StartSim({"--pace", "--speed", "115200"});
  server = std::make_unique<Ser2netServer>(std::vector<std::string>{sim->Port()}, 115200);
  ASSERT_TRUE(server->Started()) << server->Log();
  PutMaintenanceFiles();
  CliResult told = CliAt(server->SocketUrl(0), {"--speed", "115200", "--json", "--ip", "10.0.0.2", "--mask",
                                                "255.255.255.0", "--gateway", "10.0.0.1", "--host", "10.0.0.9",
                                                "update", "verify", "transmit"});
  ASSERT_EQ(told.exitStatus, 0) << told.err << sim->ErrorOutput();
  JsonDocument doc = Json(told);
  EXPECT_EQ(doc.at("channel"), "socket");
  EXPECT_EQ(doc.at("speed"), 115200);
  EXPECT_EQ(doc.at("after").at("firmware"), "1.02");
  CliResult untold = CliAt(server->SocketUrl(0), {"--json", "connect"});
  ASSERT_EQ(untold.exitStatus, 0) << untold.err << sim->ErrorOutput();
  EXPECT_TRUE(Json(untold).at("speed").is_null());
  // Never a Speed request, so never a byte at a speed the box does not listen at.
  EXPECT_EQ(sim->ErrorOutput().find("garbage"), std::string::npos) << sim->ErrorOutput();
}

// A box listening at another speed than the server's line: the tool cannot
// change the server's, and says where it is set.
TEST_F(NetworkEndToEnd, ARawTcpPortToABoxAtAnotherSpeedSaysWhereTheSpeedIsSet) {
  StartBehindServer({"--speed", "115200"});
  CliResult r = CliAt(server->SocketUrl(0), {"--attempts", "1", "--speed", "9600", "connect"});
  EXPECT_EQ(r.exitStatus, 3) << r.err;
  EXPECT_NE(r.err.find(server->SocketUrl(0) + ": no answer at 9600 bit/s; on a raw TCP port the line speed is set at the server"),
            std::string::npos)
      << r.err;
}

TEST_F(NetworkEndToEnd, AServerKilledMidProgrammingIsALostConnection) {
  StartBehindServer();
  PutMaintenanceFiles();
  bool killed = false;
  CliResult r = CliAt(server->Rfc2217Url(0), {"--speed", "115200", "update"}, [&](const std::string& out) {
    if (!killed && out.find("Programming Flash ... ( ") != std::string::npos) {
      server->Kill();
      killed = true;
    }
  });
  ASSERT_TRUE(killed) << r.out << r.err;
  EXPECT_EQ(r.exitStatus, 3) << r.err;
  EXPECT_NE(r.err.find(server->Rfc2217Url(0) + ": the connection was lost (recv: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("-3008: the connection to the box was lost"), std::string::npos) << r.err;
}

TEST_F(NetworkEndToEnd, PortsThatCannotBeReachedOrAreOneAreRefused) {
  struct Case {
    std::vector<std::string> ports;
    int exit;
    std::string says;
  };
  const std::string free = std::to_string(FreeLoopbackPort());
  const Case cases[] = {
      {{"rfc2217://127.0.0.1:" + free}, 3, "rfc2217://127.0.0.1:" + free + ": cannot connect to 127.0.0.1 port " + free + " (Connection refused)"},
      {{"socket://127.0.0.1"}, 3, "socket://127.0.0.1: no port number"},
      {{"socket://no-such-host.invalid:4001"}, 3, "the host no-such-host.invalid was not found"},
      {{"rfc2217://localhost:" + free, "socket://127.0.0.1:" + free}, 2,
       "rfc2217://localhost:" + free + " and socket://127.0.0.1:" + free + " are one port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<std::string> args = {"--attempts", "1"};
    for (const std::string& p : c.ports) args.insert(args.end(), {"--port", p});
    args.push_back("connect");
    CliResult r = RunCli(args, config.Path());
    EXPECT_EQ(r.exitStatus, c.exit) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

// Added delay from the tests' own relay: 20 ms each way on every chunk.
// About 25 s: a real server, a paced box, and 40 ms on every request's
// round trip (the figures are the benchmark's, bench/network_bench.cpp).
TEST_F(NetworkEndToEnd, AnUpdateOverRfc2217PassesThroughADelayedPath) {
  StartBehindServer();
  PutMaintenanceFiles();
  DelayRelay relay(server->Rfc2217Port(0), 20);
  ASSERT_NE(relay.Port(), 0);
  CliResult r = CliAt("rfc2217://127.0.0.1:" + std::to_string(relay.Port()), {"--speed", "115200", "--merge-records", "update"});
  EXPECT_EQ(r.exitStatus, 0) << r.err << sim->ErrorOutput();
}

// A bench of 8 boxes behind one server, served by one station run. About
// 15 s: a real server and eight paced boxes.
TEST_F(NetworkEndToEnd, AStationOfEightBoxesOverRfc2217) {
  PutMaintenanceFiles();
  std::vector<std::unique_ptr<SimProcess>> boxes;
  std::vector<std::string> ptys;
  for (int i = 0; i < 8; ++i) {
    boxes.push_back(std::make_unique<SimProcess>(
        std::vector<std::string>{"--pace", "--serial", std::to_string(10000001 + i)}));
    ASSERT_TRUE(boxes.back()->Started());
    ptys.push_back(boxes.back()->Port());
  }
  Ser2netServer bench(ptys);
  ASSERT_TRUE(bench.Started()) << bench.Log();
  std::string list = "# one server, eight boxes\n";
  for (size_t i = 0; i < ptys.size(); ++i) list += bench.Rfc2217Url(i) + "\n";
  WriteFile(files.File("bench.ports"), list);
  const std::string records = state.File("runs.jsonl");
  CliResult r = RunCli({"--files", files.Path(), "--speed", "115200", "--record-append", records, "--ports",
                        files.File("bench.ports"), "update"},
                       config.Path());
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_TRUE(r.OutHas("8 boxes: 8 passed, 0 failed")) << r.out;
  std::map<std::string, std::string> serials;
  for (const std::string& line : Lines(ReadFile(records))) {
    std::optional<JsonDocument> doc = ParseJson(line);
    ASSERT_TRUE(doc.has_value()) << line;
    EXPECT_EQ(doc->at("channel"), "rfc2217");
    serials[doc->at("port").get<std::string>()] = doc->at("after").at("serial").get<std::string>();
  }
  ASSERT_EQ(serials.size(), 8u);
  for (size_t i = 0; i < ptys.size(); ++i) EXPECT_EQ(serials[bench.Rfc2217Url(i)], std::to_string(10000001 + i));
}

}  // namespace
}  // namespace zev::testing
