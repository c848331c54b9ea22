// The foot's words for the states the window's own tests do not reach on this machine: a port
// this user may not open, the operator's choice that failed, a line being connected to.
#include "port_status.h"

#include <gtest/gtest.h>

#include "qstring_print.h"

namespace vorlane::test {
namespace {

TEST(PortStatusText, SaysTheStateAndWhatToDo) {
  const std::string advice =
      "Permission denied. Serial ports are for the members of the group 'dialout': join it with "
      "'sudo usermod -aG dialout $USER', then log out and in again";
  struct Case {
    TPortState state;
    TPortFailure failure;
    QString said;
  };
  const Case cases[] = {
      {TPortState::Waiting,
       {TPortProblem::NoPermission, advice},
       "ttyUSB0 at 460800 bps: no permission, trying again once a second. " +
           QString::fromStdString(advice) + "."},
      {TPortState::Failed,
       {TPortProblem::NoPermission, advice},
       "ttyUSB0 at 460800 bps: no permission. " + QString::fromStdString(advice) + "."},
      {TPortState::Failed,
       {TPortProblem::Other, "the device refused the speed"},
       "ttyUSB0 at 460800 bps: not open. The device refused the speed."},
      {TPortState::Lost,
       {TPortProblem::InUse, "The port is in use by another program"},
       "ttyUSB0 at 460800 bps: lost (opening again), waiting for it (in use by another "
       "program)."},
      {TPortState::Connecting,
       {TPortProblem::Other, "connecting to box:2000"},
       "ttyUSB0 at 460800 bps: connecting."},
      {TPortState::Failed,
       {TPortProblem::Unusable, "it is not a serial port (not a terminal device)"},
       "ttyUSB0 at 460800 bps: not open. It is not a serial port (not a terminal device)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said.toStdString());
    EXPECT_EQ(PortStatusText({"ttyUSB0", 460800, c.state, c.failure, false}), c.said);
  }
}

}  // namespace
}  // namespace vorlane::test
