/*
 * Keeps the stop request in a signal-safe flag and counts open HandBackScopes; link operations are
 * blocked only while a request stands and no scope is open.
 */
#include "link/interrupt.h"

#include <csignal>

namespace zev {

namespace {
volatile std::sig_atomic_t g_interrupt = 0;
int g_handBackDepth = 0;
}  // namespace

void RequestInterrupt() { g_interrupt = 1; }
bool InterruptRequested() { return g_interrupt != 0; }
void ClearInterrupt() { g_interrupt = 0; }
bool InterruptBlocksLink() { return g_interrupt != 0 && g_handBackDepth == 0; }

HandBackScope::HandBackScope() { ++g_handBackDepth; }
HandBackScope::~HandBackScope() { --g_handBackDepth; }

}  // namespace zev
