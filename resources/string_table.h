#pragma once
// The string table: texts the framework and the dialogs load by number.

#include <string>

namespace zev::res {

// True with `text` set when the string exists; false and `text` untouched
// otherwise.
bool LoadResourceString(int id, std::string& text);

}  // namespace zev::res
