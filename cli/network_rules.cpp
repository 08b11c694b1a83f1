#include "cli/network_rules.h"

#include <bit>
#include <cstdint>

#include "resources/resource_ids.h"
#include "resources/string_table.h"
#include "setup/setup_inputs.h"
#include "text/format_string.h"
#include "setup/ip_address.h"
#include "setup/setup_record.h"

namespace zev::cli {

namespace {

// Blocks no single host may have: a box given one of them cannot be
// reached, and a configuration host at one of them cannot answer.
const char* SpecialBlock(uint32_t v) {
  if ((v >> 24) == 0) return "in 0.0.0.0/8, which stands for \"this network\"";
  if ((v >> 24) == 127) return "a loopback address (127.0.0.0/8)";
  if ((v >> 28) == 0xE) return "a multicast address (224.0.0.0/4)";
  if ((v >> 28) == 0xF) return "a reserved address (240.0.0.0/4)";
  return nullptr;
}

std::string Dotted(uint32_t v) {
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xFF) + "." + std::to_string((v >> 8) & 0xFF) +
         "." + std::to_string(v & 0xFF);
}

std::string Subnet(uint32_t ip, uint32_t mask) {
  return Dotted(ip & mask) + "/" + std::to_string(std::popcount(mask));
}

// "--ip 10.0.0.2": a field as a message names another one.
std::string Named(const NetworkField& f) { return f.name + " " + f.text; }

}  // namespace

bool MeansNoGateway(const std::string& gatewayText) {
  const uint32_t v = ParseIpAddress(gatewayText);
  return v == 0 || v == kInvalidIpAddress;
}

bool NamesConfigurationHost(const std::string& hostText) { return ParseIpAddress(hostText) != kInvalidIpAddress; }

std::string BoxAddressError(const std::string& name, const std::string& text) {
  const uint32_t v = ParseIpAddress(text);
  if (v == kInvalidIpAddress) return {};
  if (const char* block = SpecialBlock(v)) {
    return name + ": " + text + " is " + block + ": the box cannot have it as its own address";
  }
  return {};
}

std::string SubnetMaskError(const std::string& name, const std::string& text) {
  if (!IsIpAddressText(text)) return {};
  const uint32_t v = ParseIpAddress(text);
  if (v == 0) {
    return name + ": " + text + " is no mask the box can use: it would take every address for one of its own network";
  }
  // A mask is ones from the left, then zeros: its complement plus one is a
  // power of two.
  const uint32_t hostBits = ~v;
  if ((hostBits & (hostBits + 1)) != 0) {
    return name + ": " + text + " is not a subnet mask: its one bits must come first, without a gap (such as " +
           "255.255.255.0)";
  }
  return {};
}

std::string HostAddressError(const std::string& name, const std::string& text) {
  const uint32_t v = ParseIpAddress(text);
  if (v == kInvalidIpAddress) return {};
  if (const char* block = SpecialBlock(v)) {
    return name + ": " + text + " is " + block +
           ": no configuration host can have it (empty or 255.255.255.255: no host)";
  }
  return {};
}

NetworkCheck CheckNetworkFields(const NetworkFields& f) {
  NetworkCheck check;
  for (std::string error : {BoxAddressError(f.ip.name, f.ip.text), SubnetMaskError(f.mask.name, f.mask.text),
                            HostAddressError(f.host.name, f.host.text)}) {
    if (!error.empty()) {
      check.error = error;
      return check;
    }
  }
  const uint32_t ip = ParseIpAddress(f.ip.text);
  // The window's own rule refuses such a box address before anything is sent.
  if (ip == kInvalidIpAddress) return check;
  // A text that is no mask reaches the box as all ones, a /32.
  const uint32_t mask = ParseIpAddress(f.mask.text);
  // A /31 or /32 has no network or broadcast address: every address in it is a host's.
  if (std::popcount(mask) <= 30) {
    const uint32_t network = ip & mask;
    const char* which = ip == network ? "network" : ip == (network | ~mask) ? "broadcast" : nullptr;
    if (which != nullptr) {
      check.error = f.ip.name + ": " + f.ip.text + " is the " + which + " address of " + Subnet(ip, mask) + " (" +
                    Named(f.mask) + "): the box cannot have it as its own address";
      return check;
    }
  }
  const bool gateway = !MeansNoGateway(f.gateway.text);
  const uint32_t gatewayIp = ParseIpAddress(f.gateway.text);
  if (gateway && gatewayIp == ip) {
    check.error = f.gateway.name + ": " + f.gateway.text + " is the box's own address (" + Named(f.ip) +
                  "): the gateway must be another host (empty, 0.0.0.0 or 255.255.255.255: no gateway)";
    return check;
  }
  const bool host = NamesConfigurationHost(f.host.text);
  if (host && f.config.text.size() > kMaxSetupNameLength) {
    // With a host the box asks for the name its record holds; a name cut
    // short asks for a file nobody serves.
    check.error = f.config.name + ": the name is " + std::to_string(f.config.text.size()) +
                  " bytes, the box keeps at most " + std::to_string(kMaxSetupNameLength) +
                  " of it: with a configuration host (" + Named(f.host) + ") it would ask for the name cut short";
    return check;
  }
  if (gateway && (gatewayIp & mask) != (ip & mask)) {
    check.warnings.push_back(f.gateway.name + ": " + f.gateway.text + " is outside the box's subnet " +
                             Subnet(ip, mask) + " (" + Named(f.ip) + ", " + Named(f.mask) +
                             "): the box cannot reach it directly");
  }
  if (host && ParseIpAddress(f.host.text) == ip) {
    check.warnings.push_back(f.host.name + ": " + f.host.text + " is the box's own address (" + Named(f.ip) +
                             "): the box will ask itself for its configuration");
  }
  return check;
}

NetworkFields TransmitFields(const WindowSettings& stored, const CliOptions& o) {
  auto field = [](const std::optional<std::string>& option, const char* optionName, const std::string& setting,
                  const char* key) {
    return option ? NetworkField{optionName, *option} : NetworkField{std::string("setting ") + key, setting};
  };
  return {field(o.ip, "--ip", stored.ip, "ZevIP"), field(o.mask, "--mask", stored.mask, "Subnet"),
          field(o.gateway, "--gateway", stored.gateway, "Gateway"), field(o.host, "--host", stored.host, "HostIP"),
          field(o.config, "--config", stored.configFile, "ConfigFile")};
}

std::string RefusedSetupInputText(const std::string& ip, const std::string& mask, const std::string& gateway,
                                  const std::string& host) {
  switch (CheckSetupInputs(ip, mask, gateway, host)) {
    case SetupInputProblem::kNone: break;
    case SetupInputProblem::kTooLong: {
      // The window's edits refuse a text longer than they are with this.
      std::string pattern;
      res::LoadResourceString(res::kMaxCharsMessage, pattern);
      return FormatString1(pattern, std::to_string(kAddressFieldChars));
    }
    case SetupInputProblem::kInvalidAddress: return "Invalid IP address!";
  }
  return "";
}

NetworkCheck CheckTransmitSettings(const WindowSettings& stored, const CliOptions& options) {
  const NetworkFields f = TransmitFields(stored, options);
  if (CheckSetupInputs(f.ip.text, f.mask.text, f.gateway.text, f.host.text) != SetupInputProblem::kNone) return {};
  return CheckNetworkFields(f);
}

}  // namespace zev::cli
