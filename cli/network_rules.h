#pragma once
// What the box can use as its network setup. The window takes any address
// text that parses for the box and writes the rest as it finds it; a
// command line that sets up boxes by the dozen refuses what the box could
// never work with (an address it cannot have, a mask that is none, a
// configuration name it would get cut), and warns of what works only in an
// unusual network. The window's own rule is left as it is.

#include <string>
#include <vector>

#include "settings/window_settings.h"
#include "cli/cli_options.h"

namespace zev::cli {

// One text Transmit writes, with the name the user knows it by: an option
// ("--ip"), a plan column ("ip") or a stored setting ("setting ZevIP").
struct NetworkField {
  std::string name, text;
};

struct NetworkFields {
  NetworkField ip, mask, gateway, host, config;
};

struct NetworkCheck {
  // Why the box cannot be given these; "" when it can.
  std::string error;
  // What is written all the same, each a sentence naming the field.
  std::vector<std::string> warnings;
};

// Empty, 0.0.0.0, 255.255.255.255 and a text that is no address all leave
// the box without a gateway.
bool MeansNoGateway(const std::string& gatewayText);
// A configuration host is an address other than 255.255.255.255; without
// one the configuration name is a local file's path.
bool NamesConfigurationHost(const std::string& hostText);

// Rules of one address text that need no other field; "" when it passes.
// Texts that are no address at all are left to the caller.
std::string BoxAddressError(const std::string& name, const std::string& text);
std::string SubnetMaskError(const std::string& name, const std::string& text);
std::string HostAddressError(const std::string& name, const std::string& text);

// Every rule, the fields together: those of each field, then the box's
// address against its mask, the gateway and the host against the box's
// address, and the configuration name against the box's field for it.
NetworkCheck CheckNetworkFields(const NetworkFields& fields);

// The texts Transmit writes when it runs from `stored` with `options` over
// them, each named by the option that gave it or else by its setting.
NetworkFields TransmitFields(const WindowSettings& stored, const CliOptions& options);

// CheckNetworkFields of TransmitFields, for a run whose commands include
// transmit; nothing when the window itself will refuse the settings at
// Connect, whose message then says why.
// The words the window's data exchange refuses these address texts with
// (a text too long for its edit, then the box's own address that is not
// one), or "" when it takes them.
std::string RefusedSetupInputText(const std::string& ip, const std::string& mask, const std::string& gateway,
                                  const std::string& host);

NetworkCheck CheckTransmitSettings(const WindowSettings& stored, const CliOptions& options);

}  // namespace zev::cli
