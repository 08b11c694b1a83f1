/*
 * Maps the low four bits of a box type to its buttons, picks the one Enter answers from the
 * default-button bits, and checks a given answer against those buttons. AfxMessageBox adds the
 * framework's icon when none is given and hands the box to the installed backend, owned by the
 * innermost running dialog and captioned with the application title.
 */
#include "gui/framework/message_box.h"

#include <algorithm>

#include "gui/framework/framework_state.h"
#include "gui/framework/win_app.h"

namespace zev {

int MessageBoxButtons(unsigned type, int buttons[3]) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
      buttons[0] = IDOK, buttons[1] = IDCANCEL;
      return 2;
    case MB_ABORTRETRYIGNORE:
      buttons[0] = IDABORT, buttons[1] = IDRETRY, buttons[2] = IDIGNORE;
      return 3;
    case MB_YESNOCANCEL:
      buttons[0] = IDYES, buttons[1] = IDNO, buttons[2] = IDCANCEL;
      return 3;
    case MB_YESNO:
      buttons[0] = IDYES, buttons[1] = IDNO;
      return 2;
    case MB_RETRYCANCEL:
      buttons[0] = IDRETRY, buttons[1] = IDCANCEL;
      return 2;
    default:
      buttons[0] = IDOK;
      return 1;
  }
}

int MessageBoxDefaultAnswer(unsigned type) {
  int buttons[3];
  int n = MessageBoxButtons(type, buttons);
  // MB_DEFBUTTON2 (0x100) >> 8 gives 1, the second button; a default past the shown buttons, such
  // as MB_DEFBUTTON3 on a Yes/No box, falls back to the first.
  int which = static_cast<int>((type & MB_DEFMASK) >> 8);
  return buttons[which < n ? which : 0];
}

bool MessageBoxHasButton(unsigned type, int answer) {
  int buttons[3];
  int n = MessageBoxButtons(type, buttons);
  return std::find(buttons, buttons + n, answer) != buttons + n;
}

}  // namespace zev

int AfxMessageBox(const std::string& text, unsigned type) {
  // An icon is added only when none is given; retry and abort boxes stay without one.
  if ((type & MB_ICONMASK) == 0) {
    switch (type & MB_TYPEMASK) {
      case MB_OK:
      case MB_OKCANCEL:
        type |= MB_ICONEXCLAMATION;
        break;
      case MB_YESNO:
      case MB_YESNOCANCEL:
        type |= MB_ICONQUESTION;
        break;
      default:
        break;
    }
  }
  zev::DialogBackend* backend = zev::CurrentDialogBackend();
  if (backend == nullptr) return 0;
  return backend->MessageBox(zev::ActiveDialogWindow(), text, zev::ApplicationTitle(), type);
}
