// Why a port could not be had, as the front ends tell it apart: a port that is not there yet may
// be plugged in, one held by another program may be freed, and one this user may not open needs
// the user to act.
#pragma once

#include <string>

namespace vorlane {

enum class TPortProblem {
  // Anything else: the device refused the line's set-up (its speed, say), a name no device can
  // have, a call that failed.
  Other,
  NotFound,
  InUse,
  NoPermission,
  // A name no line can be had by as things stand: a file that is no terminal, a network line's
  // name that says no line, an address this server may not listen on. Trying again changes
  // nothing, so it is not waited for.
  Unusable,
};

struct TPortFailure {
  TPortProblem Problem = TPortProblem::Other;
  // In the system's words, with the advice that goes with them; empty when there is no failure.
  std::string Reason;

  bool operator==(const TPortFailure&) const = default;
};

}  // namespace vorlane
