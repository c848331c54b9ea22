// One server per serial device, whatever name each opened it by.
#pragma once

#include <cstdint>

namespace vorlane {

// Takes this process's hold on the open device `handle` (a descriptor on POSIX), so that a second
// server that opens the same device, under the same name, a link to it or its own node, and as
// root as well, is refused. The hold goes with the descriptor. False when another holds it.
bool HoldPortDevice(std::intptr_t handle);

}  // namespace vorlane
