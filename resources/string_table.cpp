/*
 * Maps three string ids to fixed texts, and AppTitle reads through the same lookup.
 */
#include "resources/string_table.h"

#include "resources/resource_ids.h"

namespace zev::res {

bool LoadResourceString(int id, std::string& text) {
  switch (id) {
    case kAboutMenuText:
      text = "&About zevlink Setup...";
      return true;
    case kAppTitle:
      text = "zevlink";
      return true;
    case kMaxCharsMessage:
      text = "Please enter no more than %1 characters.";
      return true;
    default:
      return false;
  }
}

// The result is not checked, as kAppTitle always has a case; an unknown id would leave the title
// empty.
std::string AppTitle() {
  std::string title;
  LoadResourceString(kAppTitle, title);
  return title;
}

}  // namespace zev::res
