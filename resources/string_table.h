#pragma once
// The string table: texts the framework and the dialogs load by number.

#include <string>

namespace zev::res {

// True with `text` set when the string exists; false and `text` untouched
// otherwise.
bool LoadResourceString(int id, std::string& text);

// The application's title, string kAppTitle: what message boxes and
// questions are captioned with, and the settings' application name.
std::string AppTitle();

}  // namespace zev::res
