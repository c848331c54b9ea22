// vorlane-board's command line: the line to open, how fast, how long to wait, and the command,
// all checked before anything is opened.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "board_commands.h"
#include "line_speeds.h"
#include "shared_options.h"

namespace vorlane {

struct TBoardOptions {
  QString Port;  // a name such as ttyUSB0, or a path
  unsigned Speed = DefaultLineSpeed;
  int TimeoutMs = 2000;
  std::function<int(TBoardSession&)> Run;  // the command, ready to run on the open line
};

// On Error, `reason` says what is wrong in one line; on Help it holds the help text.
TCommandLine ParseBoardOptions(const QStringList& arguments, TBoardOptions& options,
                               QString& reason);

}  // namespace vorlane
