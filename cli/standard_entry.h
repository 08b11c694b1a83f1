#pragma once
// The program's entry on the process's own standard streams.

namespace zev::cli {
int StandardMain(int argc, char** argv);
}
