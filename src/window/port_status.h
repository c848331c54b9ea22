// The words the window's foot uses for where its port stands.
#pragma once

#include <QString>

#include "line_owner.h"

namespace vorlane {

struct TPortStatus {
  // The port's name as chosen or saved; empty when none is.
  QString Name;
  int BitsPerSecond = 0;
  TPortState State = TPortState::Closed;
  TPortFailure Failure;
  // A saved pseudo-terminal's number, not opened at start-up: the system may have given it to
  // another program's terminal since.
  bool NotOpenedAtStart = false;
};

// One sentence: the port's full name, its speed and its state, with what to do where the
// operator can do something.
QString PortStatusText(const TPortStatus& status);

}  // namespace vorlane
