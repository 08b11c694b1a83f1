#pragma once
// The one version number of the tool: the About box shows it, and both
// programs print it for --version. It comes from the build's project version.

namespace zev::res {

// "1.02": one digit, a point and two digits, as the About box has always shown it.
const char* ProductVersion();

}  // namespace zev::res
