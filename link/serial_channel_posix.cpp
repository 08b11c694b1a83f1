// placeholder, being written
#include "link/serial_channel.h"
namespace zev {
std::unique_ptr<SerialChannel> MakeSystemSerialChannel() { return nullptr; }
}
