// zevlink.exe: the maintenance dialog as a native Windows dialog.

#include <windows.h>

#include "app/zevsetup_app.h"
#include "gui/framework/framework_state.h"
#include "gui/win32/dialog_backend_win32.h"

// The one application object, built before WinMain as the framework expects.
CZevsetupApp theApp;

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  zev::Win32DialogBackend backend;
  zev::ScopedDialogBackend scope(backend);
  AfxRunApplication();
  if (theApp.LastDialogResult() == -1) {
    // A GUI program has no console to say it on.
    MessageBoxW(nullptr, L"The dialog could not be created.", L"zevlink", MB_OK | MB_ICONHAND);
    return 1;
  }
  return 0;
}
