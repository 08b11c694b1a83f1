#include "cli/network_rules.h"

#include <gtest/gtest.h>

namespace zev::cli {
namespace {

// The fields as options name them, from the five texts.
NetworkFields Options(const std::string& ip, const std::string& mask, const std::string& gateway,
                      const std::string& host, const std::string& config = "site.cfg") {
  return {{"--ip", ip}, {"--mask", mask}, {"--gateway", gateway}, {"--host", host}, {"--config", config}};
}

TEST(NetworkRules, AnAddressOrMaskTheBoxCannotUseIsRefusedNamingTheFieldAndWhy) {
  struct Case {
    NetworkFields fields;
    std::string error;
  };
  const std::string name80(80, 'n');
  const Case cases[] = {
      {Options("0.1.2.3", "255.0.0.0", "", ""), "--ip: 0.1.2.3 is in 0.0.0.0/8, which stands for \"this network\""},
      {Options("127.0.0.1", "255.0.0.0", "", ""), "--ip: 127.0.0.1 is a loopback address (127.0.0.0/8)"},
      {Options("224.0.0.1", "255.255.255.0", "", ""), "--ip: 224.0.0.1 is a multicast address (224.0.0.0/4)"},
      {Options("239.255.255.254", "255.255.255.0", "", ""), "multicast"},
      {Options("240.0.0.1", "255.255.255.0", "", ""), "--ip: 240.0.0.1 is a reserved address (240.0.0.0/4)"},
      // Network and broadcast addresses, for the mask that makes them so.
      {Options("10.0.0.0", "255.255.255.0", "", ""),
       "--ip: 10.0.0.0 is the network address of 10.0.0.0/24 (--mask 255.255.255.0): the box cannot have it"},
      {Options("10.0.0.255", "255.255.255.0", "", ""), "--ip: 10.0.0.255 is the broadcast address of 10.0.0.0/24"},
      {Options("10.0.1.255", "255.255.254.0", "", ""), "broadcast address of 10.0.0.0/23"},
      {Options("10.0.0.4", "255.255.255.252", "", ""), "network address of 10.0.0.4/30"},
      {Options("10.0.0.7", "255.255.255.252", "", ""), "broadcast address of 10.0.0.4/30"},
      // Named as it was written, found by the address it gives.
      {Options("10.0.0.000", "255.255.255.0", "", ""), "--ip: 10.0.0.000 is the network address of 10.0.0.0/24"},
      // Masks that are none.
      {Options("10.0.0.2", "0.0.0.0", "", ""), "--mask: 0.0.0.0 is no mask the box can use"},
      {Options("10.0.0.2", "255.0.255.0", "", ""), "--mask: 255.0.255.0 is not a subnet mask: its one bits must come"},
      {Options("10.0.0.2", "0.255.255.255", "", ""), "is not a subnet mask"},
      {Options("10.0.0.2", "255.255.255.253", "", ""), "is not a subnet mask"},
      // The gateway that is the box itself.
      {Options("10.0.0.2", "255.255.255.0", "10.0.0.2", ""),
       "--gateway: 10.0.0.2 is the box's own address (--ip 10.0.0.2): the gateway must be another host"},
      {Options("10.0.0.2", "255.255.255.0", "10.0.0.02", ""), "--gateway: 10.0.0.02 is the box's own address"},
      // A configuration host no host can have.
      {Options("10.0.0.2", "255.255.255.0", "", "0.0.0.0"), "--host: 0.0.0.0 is in 0.0.0.0/8"},
      {Options("10.0.0.2", "255.255.255.0", "", "127.0.0.1"), "--host: 127.0.0.1 is a loopback address"},
      {Options("10.0.0.2", "255.255.255.0", "", "230.1.1.1"), "--host: 230.1.1.1 is a multicast address"},
      {Options("10.0.0.2", "255.255.255.0", "", "250.1.1.1"), "--host: 250.1.1.1 is a reserved address"},
      // A name the box would get cut, when it asks a host for it.
      {Options("10.0.0.2", "255.255.255.0", "", "10.0.0.9", name80),
       "--config: the name is 80 bytes, the box keeps at most 79 of it: with a configuration host (--host 10.0.0.9)"},
      // Stored settings are named as settings.
      {{{"setting ZevIP", "10.1.0.0"}, {"setting Subnet", "255.255.0.0"}, {"--gateway", ""}, {"--host", ""},
        {"--config", ""}},
       "setting ZevIP: 10.1.0.0 is the network address of 10.1.0.0/16 (setting Subnet 255.255.0.0)"},
  };
  for (const Case& c : cases) {
    const NetworkCheck check = CheckNetworkFields(c.fields);
    EXPECT_NE(check.error.find(c.error), std::string::npos)
        << c.fields.ip.text << " " << c.fields.mask.text << " " << c.fields.gateway.text << " " << c.fields.host.text
        << "\nerror: " << check.error;
  }
}

TEST(NetworkRules, WhatTheBoxCanUseIsTakenAndTheUnusualIsWarnedOf) {
  struct Case {
    NetworkFields fields;
    std::vector<std::string> warnings;
  };
  const std::string name79(79, 'n'), name100(100, 'n');
  const Case cases[] = {
      {Options("10.0.0.2", "255.255.255.0", "10.0.0.1", "10.0.0.9"), {}},
      // A /31 and a /32 have no network or broadcast address.
      {Options("10.0.0.0", "255.255.255.254", "10.0.0.1", ""), {}},
      {Options("10.0.0.255", "255.255.255.255", "", ""), {}},
      // No gateway, three ways.
      {Options("10.0.0.2", "255.255.255.0", "", ""), {}},
      {Options("10.0.0.2", "255.255.255.0", "0.0.0.0", ""), {}},
      {Options("10.0.0.2", "255.255.255.0", "255.255.255.255", "255.255.255.255"), {}},
      // A name of 79 bytes fits; without a host any length is a path.
      {Options("10.0.0.2", "255.255.255.0", "", "10.0.0.9", name79), {}},
      {Options("10.0.0.2", "255.255.255.0", "", "", name100), {}},
      {Options("10.0.0.2", "255.255.255.0", "10.0.1.1", "10.0.0.9"),
       {"--gateway: 10.0.1.1 is outside the box's subnet 10.0.0.0/24 (--ip 10.0.0.2, --mask 255.255.255.0): the box "
        "cannot reach it directly"}},
      {Options("10.0.0.2", "255.255.255.255", "10.0.0.1", "10.0.0.2"),
       {"--gateway: 10.0.0.1 is outside the box's subnet 10.0.0.2/32 (--ip 10.0.0.2, --mask 255.255.255.255): the box "
        "cannot reach it directly",
        "--host: 10.0.0.2 is the box's own address (--ip 10.0.0.2): the box will ask itself for its configuration"}},
  };
  for (const Case& c : cases) {
    const NetworkCheck check = CheckNetworkFields(c.fields);
    EXPECT_EQ(check.error, "") << c.fields.ip.text << " " << c.fields.mask.text;
    EXPECT_EQ(check.warnings, c.warnings) << c.fields.ip.text << " " << c.fields.mask.text;
  }
}

// The run checks what Transmit would write: each option over its stored
// setting, named by where it came from; what the window refuses itself is
// left to the window's own message.
TEST(NetworkRules, TransmitIsCheckedOnTheOptionsOverTheStoredSettings) {
  WindowSettings stored;
  stored.ip = "10.0.0.2";
  stored.mask = "255.255.255.0";
  stored.gateway = "10.0.0.1";
  stored.host = "10.0.0.9";
  stored.configFile = std::string(90, 'n');
  CliOptions options;
  EXPECT_NE(CheckTransmitSettings(stored, options).error.find("setting ConfigFile: the name is 90 bytes"),
            std::string::npos);
  options.host = "";
  EXPECT_EQ(CheckTransmitSettings(stored, options).error, "");
  options.gateway = "10.0.0.2";
  EXPECT_NE(CheckTransmitSettings(stored, options).error.find(
                "--gateway: 10.0.0.2 is the box's own address (setting ZevIP 10.0.0.2)"),
            std::string::npos);
  // The window refuses a box address that is none with "Invalid IP address!" at Connect.
  stored.ip = "10.0.0";
  EXPECT_EQ(CheckTransmitSettings(stored, options).error, "");
}

}  // namespace
}  // namespace zev::cli
