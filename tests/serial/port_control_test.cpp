/*
 * Drives TPortControl against two pseudo-terminals opened anew for each test, so no serial
 * hardware is needed. A test sets a port name, then scans or reopens, and checks the outcome
 * through the control's own state, through the line settings read at the controller end, or
 * through a separate TSerialLink that competes for the same device. Several cases rely on an open
 * link keeping a second one out of its port.
 */
#include "port_control.h"

#include <gtest/gtest.h>

#include "line_settings.h"
#include "line_speeds.h"
#include "port_names.h"
#include "pseudo_terminal.h"

namespace vorlane {
namespace {

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

struct PortControlTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(PtyA.Open());
    ASSERT_TRUE(PtyB.Open());
  }
  TPseudoTerminal PtyA, PtyB;
  // Declared after the terminals and so destroyed before them: the control goes away while both
  // devices still exist.
  TPortControl Control;
};

TEST_F(PortControlTest, ScanListsOpenablePortsSelectsThePortNameAndLeavesNothingOpen) {
  Control.SetPortName(Q(PtyB.DevicePath()));
  ASSERT_TRUE(
      Control.Reopen(std::nullopt, LineSpeedForIndex(0)));  // the scan must close this first
  TPortScan scan =
      Control.ScanPorts({Q(PtyA.DevicePath()), "/dev/vorlane-no-such-port", Q(PtyB.DevicePath())});
  EXPECT_EQ(scan.Names, QStringList({Q(PtyA.DevicePath()), Q(PtyB.DevicePath())}));
  // Selected counts within Names, not within the candidates: PtyB is third in the list passed in,
  // but the missing device drops out, which leaves it at index 1.
  EXPECT_EQ(scan.Selected, 1);
  EXPECT_FALSE(Control.Link().IsOpen());
}

TEST_F(PortControlTest, ScanMatchesThePortNameCaseSensitively) {
  // A path like /dev/pts/3 becomes /DEV/PTS/3, so the port is still listed but nothing matches and
  // Selected is -1.
  Control.SetPortName(Q(PtyA.DevicePath()).toUpper());
  TPortScan scan = Control.ScanPorts({Q(PtyA.DevicePath())});
  EXPECT_EQ(scan.Names.size(), 1);
  EXPECT_EQ(scan.Selected, -1);
}

TEST_F(PortControlTest, ScanLeavesOutAPortAnotherHolds) {
  TSerialLink other;
  ASSERT_TRUE(other.Open(Q(PtyA.DevicePath()), 403200));
  TPortScan scan = Control.ScanPorts({Q(PtyA.DevicePath()), Q(PtyB.DevicePath())});
  EXPECT_EQ(scan.Names, QStringList({Q(PtyB.DevicePath())}));
}

TEST_F(PortControlTest, EverySpeedOfTheTableIsApplied) {
  Control.SetPortName(Q(PtyA.DevicePath()));
  // The expected speed comes from the same function as the requested one, so this proves that the
  // speed reaches the terminal, not which speed an index, -1 and 9 included, stands for.
  for (int index : {0, 1, 2, 3, 4, 5, 6, -1, 9}) {
    ASSERT_TRUE(Control.Reopen(std::nullopt, LineSpeedForIndex(index))) << index;
    TLineSettings line;
    ASSERT_TRUE(ReadLineSettings(PtyA.Controller(), line));
    EXPECT_EQ(line.Speed, static_cast<unsigned>(LineSpeedForIndex(index))) << index;
    EXPECT_TRUE(line.EightBits);
    EXPECT_FALSE(line.Parity);
    EXPECT_FALSE(line.TwoStopBits);
    EXPECT_FALSE(line.HardwareFlow);
    EXPECT_FALSE(line.SoftwareFlow);
  }
  EXPECT_FALSE(Control.TakePortError());
}

TEST_F(PortControlTest, SelectedEntryReplacesThePortNameAndReopens) {
  Control.SetPortName(Q(PtyA.DevicePath()));
  ASSERT_TRUE(Control.Reopen(std::nullopt, LineSpeedForIndex(0)));
  // A given port replaces the stored name, while std::nullopt, as in the call before, keeps it.
  ASSERT_TRUE(Control.Reopen(Q(PtyB.DevicePath()), LineSpeedForIndex(6)));
  EXPECT_EQ(Control.PortName(), Q(PtyB.DevicePath()));
  // The first port was closed: another program can have it now.
  TSerialLink other;
  EXPECT_TRUE(other.Open(Q(PtyA.DevicePath()), 9600));
}

TEST_F(PortControlTest, FailedOpenRaisesThePortErrorExceptDuringStartUp) {
  TSerialLink holder;
  ASSERT_TRUE(holder.Open(Q(PtyB.DevicePath()), 403200));
  struct Case {
    const char* name;
    QString port;
  };
  const Case cases[] = {{"missing device", "/dev/vorlane-no-such-port"},
                        {"port held by another", Q(PtyB.DevicePath())}};
  for (const Case& c : cases) {
    for (bool startingUp : {true, false}) {
      TPortControl control;
      control.SetPortName(Q(PtyA.DevicePath()));
      // This open must succeed first; otherwise the later check for a closed link would pass
      // without showing that the failed reopen gave up the earlier port.
      ASSERT_TRUE(control.Reopen(std::nullopt, LineSpeedForIndex(0)));
      EXPECT_FALSE(control.Reopen(c.port, DefaultLineSpeed,
                                  startingUp ? TOpenFailure::Quiet : TOpenFailure::Report))
          << c.name;
      // Taking the error also clears it: Report yields true then false, Quiet yields false twice,
      // and LastError is filled either way.
      EXPECT_EQ(control.TakePortError(), !startingUp) << c.name;
      EXPECT_FALSE(control.TakePortError()) << "reported once: " << c.name;
      EXPECT_FALSE(control.Link().IsOpen()) << c.name;
      EXPECT_FALSE(control.LastError().isEmpty()) << c.name;
      // The name survives, so a later change of speed retries the same port.
      EXPECT_EQ(control.PortName(), c.port) << c.name;
    }
  }
}

}  // namespace
}  // namespace vorlane
