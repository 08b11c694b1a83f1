#pragma once
// Text as the framework's messages fill it. Edits count characters as
// text/utf8.h walks them.

#include <string>

#include "text/format_string.h"
#include "text/utf8.h"
