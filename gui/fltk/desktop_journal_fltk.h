#pragma once
// A plain-text record of what the desktop window did, for tests that drive
// the real window from outside and cannot look into it: one line per event,
// fields separated by tabs. Off unless ZEVLINK_JOURNAL names a file.
//
//   scale    <factor> <source> <font size>                 display opened
//   shown    <template> <x> <y> <w> <h> <baseX> <baseY> <scale>   window on screen
//   control  <template> <id> <x> <y> <w> <h>               screen position
//   text     <template> <id> <text>                        a control's text set
//   enable   <template> <id> 0|1                           enabling changed
//   tip      <template> <id> <text>                        a list's tooltip naming
//                                                          its cut-off choice ("": none)
//   cursor   <depth>                                       wait cursor count
//   msgbox   <caption> <type> <text>                       box shown
//   answer   <id>                                          box answered
//   closed   <template> <result>                           modal run ended

#include <cstdio>
#include <string>
#include <vector>

namespace zev::desktop {

class Journal {
 public:
  Journal() = default;
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Opens (truncates) the file; false if it cannot, and the journal stays off.
  bool Open(const std::string& path);
  // Opens the file named by $ZEVLINK_JOURNAL, if that is set and not empty.
  void OpenFromEnvironment();
  bool IsOpen() const { return m_file != nullptr; }
  void Close();

  // Writes one line and flushes it, so that a watcher sees it at once.
  void Write(const std::vector<std::string>& fields);

  // Backslash, tab, CR and LF written as \\ \t \r \n, so that one event is
  // always one line whatever a text holds.
  static std::string Escape(const std::string& text);

 private:
  std::FILE* m_file = nullptr;
};

}  // namespace zev::desktop
