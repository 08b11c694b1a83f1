// zevlink-cli: the main dialog driven from the command line.
#include "cli/standard_entry.h"

int main(int argc, char** argv) { return zev::cli::StandardMain(argc, argv); }
