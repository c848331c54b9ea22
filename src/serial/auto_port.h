// The port "auto": the one USB serial adapter plugged in, so that a machine with one adapter
// (a Raspberry Pi beside the board) serves it with no name to find and type. Chosen anew at each
// open, so that an adapter swapped for another while the server waits is served too.
#pragma once

#include <string>
#include <vector>

#include "port_failure.h"

namespace vorlane {

inline const std::string AutoPortName = "auto";

inline bool IsAutoPort(const std::string& name) {
  return name == AutoPortName;
}

// The device "auto" stands for among `adapters` (UsbSerialAdapters()): true, with `device`, for
// exactly one. With none, false and NotFound, which waiting for the port may outlast; with
// several, false and Other, naming each, for the operator to choose one.
bool ChooseAutoPort(const std::vector<std::string>& adapters, std::string& device,
                    TPortFailure& failure);

}  // namespace vorlane
