#include "setup/setup_inputs.h"

#include <gtest/gtest.h>

#include <string>

namespace zev {
namespace {

// The order and the limits the window's data exchange has: every length
// first, then the box's own address; the others are not judged as
// addresses here.
TEST(SetupInputs, LengthsComeBeforeTheBoxAddressAndOnlyTheBoxAddressIsAnAddress) {
  struct Case {
    const char* what;
    std::string ip, mask, gateway, host;
    SetupInputProblem problem;
  };
  const std::string sixteen(16, '1');
  const Case cases[] = {
      {"all usable", "192.168.1.10", "255.255.255.0", "192.168.1.1", "192.168.1.2", SetupInputProblem::kNone},
      {"not an address, but not the box's", "192.168.1.10", "mask", "", "none", SetupInputProblem::kNone},
      {"the box's address is none", "192.168.1.300", "255.255.255.0", "", "", SetupInputProblem::kInvalidAddress},
      {"an empty box address", "", "255.255.255.0", "", "", SetupInputProblem::kInvalidAddress},
      {"a mask too long", "192.168.1.10", sixteen, "", "", SetupInputProblem::kTooLong},
      {"a host too long", "192.168.1.10", "255.255.255.0", "", sixteen, SetupInputProblem::kTooLong},
      {"too long before invalid", "x", "", sixteen, "", SetupInputProblem::kTooLong},
      // Characters, not bytes: fifteen two-byte letters fit an edit.
      {"fifteen letters of two bytes", "192.168.1.10", "", "", std::string(15, 'x').replace(0, 1, "\xC3\xA9"),
       SetupInputProblem::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckSetupInputs(c.ip, c.mask, c.gateway, c.host), c.problem) << c.what;
}

}  // namespace
}  // namespace zev
