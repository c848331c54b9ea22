/*
 * Exercises the free function ScanPorts and direct opens of TSerialLink on two pseudo-terminals.
 * ScanPorts takes the candidates and the wanted name as arguments, so these tests keep no port
 * state between calls; they detect a leftover open by opening the port again. Failure texts come
 * back through a string argument, which the assertions print.
 */
#include "port_scan.h"

#include <gtest/gtest.h>

#include "line_settings.h"
#include "line_speeds.h"
#include "pseudo_terminal.h"
#include "serial_link.h"

namespace vorlane {
namespace {

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

struct PortScanTest : ::testing::Test {
  void SetUp() override {
    std::string reason;
    ASSERT_TRUE(PtyA.Open(reason)) << reason;
    ASSERT_TRUE(PtyB.Open(reason)) << reason;
  }
  TPseudoTerminal PtyA, PtyB;
};

TEST_F(PortScanTest, ListsOpenablePortsSelectsThePortNameAndLeavesNothingOpen) {
  TPortScan scan =
      ScanPorts({Q(PtyA.DevicePath()), "/dev/vorlane-no-such-port", Q(PtyB.DevicePath())},
                Q(PtyB.DevicePath()));
  EXPECT_EQ(scan.Names, QStringList({Q(PtyA.DevicePath()), Q(PtyB.DevicePath())}));
  // An index into the ports that opened: of three candidates the middle one is dropped, so the
  // last moves from 2 to 1.
  EXPECT_EQ(scan.Selected, 1);
  // Nothing was left open: the port can be had at once.
  TSerialLink after;
  QString why;
  EXPECT_TRUE(after.Open(Q(PtyB.DevicePath()), DefaultLineSpeed, why)) << why.toStdString();
}

TEST_F(PortScanTest, MatchesThePortNameCaseSensitively) {
  // The upper-cased name differs from the listed path only in case, which is enough to leave
  // Selected at -1.
  TPortScan scan = ScanPorts({Q(PtyA.DevicePath())}, Q(PtyA.DevicePath()).toUpper());
  EXPECT_EQ(scan.Names.size(), 1);
  EXPECT_EQ(scan.Selected, -1);
}

TEST_F(PortScanTest, LeavesOutAPortAnotherHolds) {
  TSerialLink other;
  QString why;
  ASSERT_TRUE(other.Open(Q(PtyA.DevicePath()), DefaultLineSpeed, why)) << why.toStdString();
  TPortScan scan = ScanPorts({Q(PtyA.DevicePath()), Q(PtyB.DevicePath())}, QString());
  EXPECT_EQ(scan.Names, QStringList({Q(PtyB.DevicePath())}));
}

TEST_F(PortScanTest, EverySpeedOfTheTableIsAppliedWithTheFixedLineFormat) {
  for (int index : {0, 1, 2, 3, 4, 5, 6, -1, 9}) {
    // Made anew in each round, so the port is released at the end of the loop body and the next
    // open does not find it held.
    TSerialLink link;
    QString why;
    ASSERT_TRUE(link.Open(Q(PtyA.DevicePath()), LineSpeedForIndex(index), why))
        << index << ": " << why.toStdString();
    TLineSettings line;
    // Both ends of a pseudo-terminal share one set of line settings, so the controller end shows
    // what the link applied; the link must still be open here.
    ASSERT_TRUE(ReadLineSettings(PtyA.Controller(), line));
    EXPECT_EQ(line.Speed, static_cast<unsigned>(LineSpeedForIndex(index))) << index;
    EXPECT_TRUE(line.EightBits);
    EXPECT_FALSE(line.Parity);
    EXPECT_FALSE(line.TwoStopBits);
    EXPECT_FALSE(line.HardwareFlow);
    EXPECT_FALSE(line.SoftwareFlow);
  }
}

TEST_F(PortScanTest, PortThatCannotBeOpenedSaysWhy) {
  // Stays open until the test ends, which is what makes the second case fail.
  TSerialLink holder;
  QString why;
  ASSERT_TRUE(holder.Open(Q(PtyB.DevicePath()), DefaultLineSpeed, why)) << why.toStdString();
  struct Case {
    const char* name;
    QString port;
  };
  for (const Case& c : {Case{"missing device", "/dev/vorlane-no-such-port"},
                        Case{"port held by another", Q(PtyB.DevicePath())}}) {
    TSerialLink link;
    QString error;
    EXPECT_FALSE(link.Open(c.port, DefaultLineSpeed, error)) << c.name;
    EXPECT_FALSE(link.IsOpen()) << c.name;
    EXPECT_FALSE(error.isEmpty()) << c.name;
  }
}

}  // namespace
}  // namespace vorlane
