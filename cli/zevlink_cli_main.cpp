// zevlink-cli: the window's commands from the command line.
#include "cli/standard_entry.h"

int main(int argc, char** argv) { return zev::cli::StandardMain(argc, argv); }
