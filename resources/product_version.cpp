/*
 * Returns the text the build defines as ZEV_PRODUCT_VERSION; without that macro compilation stops.
 */
#include "resources/product_version.h"

#ifndef ZEV_PRODUCT_VERSION
#error "the build defines ZEV_PRODUCT_VERSION from the project version"
#endif

namespace zev::res {

const char* ProductVersion() { return ZEV_PRODUCT_VERSION; }

}  // namespace zev::res
