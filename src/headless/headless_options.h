// The headless server's command line: what it serves, where and how fast.
#pragma once

#include <QString>
#include <QStringList>
#include <set>
#include <utility>
#include <vector>

#include "line_speeds.h"
#include "shared_options.h"
#include "web_options.h"

namespace vorlane {

struct THeadlessOptions {
  QString Port;                  // a name such as ttyUSB0, or a path; empty with Virtual
  bool Virtual = false;          // make a pseudo-terminal instead of opening a port
  bool LineBindAny = false;      // a tcp-listen: port may listen beyond loopback
  bool LineAnyUser = false;      // a loopback tcp-listen: port serves every local user
  bool Sync = false;             // each track on the device before its "WSTA"
  bool Trace = false;            // a line per exchange
  std::set<int> WriteProtected;  // drives served read-only
  qint32 Speed = DefaultLineSpeed;
  std::vector<std::pair<int, QString>> Drives;  // drive number and image path, in the order given
  TWebOptions Web;                              // the image library and the web page
  QString Config;       // the --config file, read again on SIGHUP; empty without one
  bool Forget = false;  // drop what was remembered for the configuration
};

// Checks everything that can be checked without opening anything, reading the --config file
// first when there is one (the command line wins over it). On Error, `reason` says what
// is wrong in one line; on Help it holds the help text.
TCommandLine ParseHeadlessOptions(const QStringList& arguments, THeadlessOptions& options,
                                  QString& reason);

}  // namespace vorlane
