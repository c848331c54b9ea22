/*
 * Decides by the count of adapter links alone, opening and checking none of them.
 */
#include "auto_port.h"

#include "usb_adapters.h"

namespace vorlane {

// On success only `device` is written, on refusal only `failure`; the other keeps whatever the
// caller had in it, so go by the result.
bool ChooseAutoPort(const std::vector<std::string>& adapters, std::string& device,
                    TPortFailure& failure) {
  if (adapters.size() == 1) {
    device = adapters.front();
    return true;
  }
  if (adapters.empty()) {
    failure = {TPortProblem::NotFound,
               "no USB serial adapter is plugged in (none under " + UsbAdapterFolder + "/)"};
    return false;
  }
  // The separator goes before each path but the first: a and b give "a, b".
  std::string list;
  for (const std::string& adapter : adapters)
    list += (list.empty() ? "" : ", ") + adapter;
  failure = {TPortProblem::Other, "port = auto serves the one USB serial adapter, and " +
                                      std::to_string(adapters.size()) + " are plugged in: " + list +
                                      "; name the board's as the port"};
  return false;
}

}  // namespace vorlane
