// The port chooser shows the owner's one view of the port, however the port was chosen: a port
// chosen past the lists (a tool, another way in) is the one the box shows, the foot names and a
// change of speed reopens; and its boxes are by cause, whichever list was used.
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "lamp.h"
#include "line_settings.h"
#include "port_box.h"
#include "settings_store.h"
#include "window_fixture.h"

namespace vorlane::test {
namespace {

using Chooser = WindowTest;

const QString NoSuchPort = QStringLiteral("/nonexistent/ttyVorlaneChooser%1").arg(::getpid());

TEST_F(Chooser, APortChosenPastTheListsIsTheOneShownAndTheOneASpeedReopens) {
  StoreSettings(NoSuchPort, 1, 200, 200);
  TMainForm& form = Open();
  auto* ports = Find<TPortBox>("ComPorts");
  ASSERT_EQ(ports->currentText(), NoSuchPort);
  std::string reason;
  ASSERT_TRUE(Pty.Open(reason)) << reason;
  Board = std::make_unique<TBoardClient>(Pty.Controller(), 10000);
  const QString link = Q(PortLink());

  ASSERT_TRUE(form.Line().Open({link.toStdString(), 460800, false}, reason)) << reason;
  ASSERT_TRUE(Quiet(form));
  EXPECT_EQ(ports->currentText(), link) << "the box shows the port in use";
  EXPECT_EQ(ports->toolTip(), link);
  EXPECT_EQ(form.PortName(), link);
  EXPECT_EQ(StatusText(), link + " at 460800 bps: open.");
  EXPECT_EQ(BoardStat(0, false, 0), 0u);

  // The speed chosen with the mouse reopens the port in use, not the one saved.
  ChooseInList(Find<QComboBox>("baudRates"), "19.2K");
  ASSERT_TRUE(Quiet(form));
  EXPECT_TRUE(PortOpen(form));
  EXPECT_EQ(form.Line().View().Name, link.toStdString());
  TLineSettings line;
  ASSERT_TRUE(ReadLineSettings(Pty.Controller(), line));
  EXPECT_EQ(line.Speed, 19200u);
  EXPECT_EQ(BoardStat(0, false, 0), 0u);
  EXPECT_EQ(StatusText(), link + " at 19200 bps: open.");
  EXPECT_TRUE(Dialogs.Messages.empty());

  // Closed past the lists, the port is what the close remembers, with the speed chosen.
  form.Line().Close();
  form.close();
  const TSettings saved = LoadSettings();
  EXPECT_EQ(saved.ComName, link);
  EXPECT_EQ(saved.BaudIndex, 5);
}

// Two choices at once: a port opened past the lists while the operator types another into the
// box. The typing is kept, the operator's Enter is the last choice, served and shown, and the
// foot and the box agree on it.
TEST_F(Chooser, TheLastOfTwoChoicesIsServedAndShownAlike) {
  StoreSettings(NoSuchPort, 0, 200, 200);
  TMainForm& form = Open();
  std::string reason;
  ASSERT_TRUE(Pty.Open(reason)) << reason;
  TPseudoTerminal other;
  ASSERT_TRUE(other.Open(reason)) << reason;
  auto* ports = Find<TPortBox>("ComPorts");
  const QString typed = QString::fromStdString(other.DevicePath());
  ClickAt(ports->lineEdit());
  ports->lineEdit()->selectAll();
  QTest::keyClicks(ports->lineEdit(), typed);
  // Meanwhile, another way in chooses the first pseudo-terminal: served and said in the foot,
  // but not put over the name being typed.
  ASSERT_TRUE(form.Line().Open({Q(PortLink()).toStdString(), 403200, false}, reason)) << reason;
  ASSERT_TRUE(Quiet(form));
  EXPECT_EQ(StatusText(), Q(PortLink()) + " at 403200 bps: open.");
  EXPECT_EQ(ports->lineEdit()->text(), typed) << "the typing was taken from under the operator";
  QTest::keyClick(ports->lineEdit(), Qt::Key_Return);
  ASSERT_TRUE(Quiet(form));
  EXPECT_EQ(form.Line().View().Name, typed.toStdString());
  EXPECT_EQ(ports->currentText(), typed);
  EXPECT_TRUE(StatusText().startsWith(typed + " at 403200 bps: open."))
      << StatusText().toStdString();
  TBoardClient board(other.Controller(), 10000);
  EXPECT_EQ(AsBoard([&] { return MaskOf(board.Stat(0, false, 0)); }), 0u);
  EXPECT_TRUE(Dialogs.Messages.empty());
}

}  // namespace
}  // namespace vorlane::test
