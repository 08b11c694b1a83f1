// zevlink: the maintenance dialog in a window on the Linux desktop.

#include <cstdio>
#include <cstring>
#include <string>

#include "app/zevsetup_app.h"
#include "gui/fltk/dialog_backend_fltk.h"
#include "gui/framework/framework_state.h"
#include "link/port_names.h"
#include "resources/product_version.h"

// The font library caches patterns it never frees for the life of the
// process; under the leak checker of sanitizer builds that is not ours to
// report. Ignored in every other build.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// The one application object, built before main as the framework expects.
CZevsetupApp theApp;

namespace {

std::string Usage() {
  return "Usage: zevlink\n"
         "\n"
         "Opens the ZEV5 Update/Setup dialog on the desktop. Its port list offers COM1\n"
         "to " +
         zev::ComName(zev::kListedComPorts) +
         ", then the serial devices present (USB adapters and their\n"
         "/dev/serial links). COMn opens /dev/ttyS(n-1) unless the [Ports] section of\n"
         "the settings file ($XDG_CONFIG_HOME/Quorvex/zevlink.ini) maps it to another\n"
         "device, for example COM1=/dev/ttyUSB0; zevlink-cli list-ports shows the\n"
         "devices and the map. Without a display, use zevlink-cli instead.\n"
         "\n"
         "  -h, --help     this text\n"
         "  -V, --version  the program's version\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
      std::fputs(Usage().c_str(), stdout);
      return 0;
    }
    // Before any window: a script asking for the version may have no display.
    if (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0) {
      std::printf("zevlink %s (ZEV5 ARM11/Cortex)\n", zev::res::ProductVersion());
      return 0;
    }
    std::fprintf(stderr, "zevlink: unknown argument \"%s\"\n%s", argv[1], Usage().c_str());
    return 2;
  }

  zev::FltkDialogBackend backend;
  std::string why;
  if (!backend.OpenDisplay(why)) {
    std::fprintf(stderr,
                 "zevlink: %s.\n"
                 "zevlink needs a graphical display. Without one, use the command-line\n"
                 "program instead: zevlink-cli --help\n",
                 why.c_str());
    return 1;
  }
  zev::ScopedDialogBackend scope(backend);
  AfxRunApplication();
  if (theApp.LastDialogResult() == -1) {
    std::fputs("zevlink: the dialog could not be created.\n", stderr);
    return 1;
  }
  return 0;
}
