/*
 * Reports the first problem among four address texts: any text longer than kAddressFieldChars
 * characters wins over an unparsable box address, and only the box's address is parsed.
 */
#include "setup/setup_inputs.h"

#include "setup/ip_address.h"
#include "text/utf8.h"

namespace zev {

bool IsUsableBoxAddressText(const std::string& ip) { return ParseIpAddress(ip) != kInvalidIpAddress; }

SetupInputProblem CheckSetupInputs(const std::string& ip, const std::string& mask, const std::string& gateway,
                                   const std::string& host) {
  for (const std::string* text : {&ip, &mask, &gateway, &host}) {
    if (CharacterCount(*text) > kAddressFieldChars) return SetupInputProblem::kTooLong;
  }
  return IsUsableBoxAddressText(ip) ? SetupInputProblem::kNone : SetupInputProblem::kInvalidAddress;
}

}  // namespace zev
