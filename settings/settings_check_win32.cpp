#include "settings/window_settings.h"

namespace zev {

// The registry's answer cannot be asked for again afterwards (a second try
// may well succeed, or fail elsewhere): the store kept it from the call
// that failed.
std::string WhySettingsCannotBeWritten(const ProfileStore& store) {
  const std::string why = store.WriteFailure();
  return why.empty() ? "the registry refused the values in " + store.Location() : why;
}

}  // namespace zev
