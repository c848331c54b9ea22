// A port that is not there yet, or held by another program, when the window starts: waited for
// quietly and served once it comes, with the foot saying what goes on; and the speed box, which
// shows only the speed in use.
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "lamp.h"
#include "line_settings.h"
#include "serial_link.h"
#include "settings_store.h"
#include "window_fixture.h"

namespace vorlane::test {
namespace {

using PortWait = WindowTest;
using SpeedBox = WindowTest;

// The retry is once a second of the server's clock: the port is served within two.
constexpr int ServedWithinMs = 2000;

TEST_F(PortWait, AWindowStartedBeforeItsAdapterServesItOnceItIsPluggedIn) {
  const std::filesystem::path byId = Images.Path() / "usb-FTDI_FT232R_A1B2-if00-port0";
  StoreSettings(Q(byId), 1, 200, 200);
  TMainForm& form = Open();
  Load(0, Images.SizedFile("a.dsk", 4384 * 35));

  EXPECT_FALSE(PortOpen(form));
  EXPECT_EQ(Find<QComboBox>("ComPorts")->currentText(), Q(byId)) << "the awaited port is shown";
  EXPECT_EQ(StatusText(), Q(byId) + " at 460800 bps: waiting for it (not found).");
  Settle();
  EXPECT_TRUE(Dialogs.Messages.empty()) << "the start-up stays quiet";

  // Plugged in: the by-id link appears.
  std::string reason;
  ASSERT_TRUE(Pty.Open(reason)) << reason;
  std::filesystem::create_symlink(Pty.DevicePath(), byId);
  ASSERT_TRUE(PassUntil([&] { return PortOpen(form); }, ServedWithinMs));
  ASSERT_TRUE(Quiet(form));
  Board = std::make_unique<TBoardClient>(Pty.Controller(), 10000);
  EXPECT_EQ(BoardStat(0, true, 2), 0x0001u);
  TLineSettings line;
  ASSERT_TRUE(ReadLineSettings(Pty.Controller(), line));
  EXPECT_EQ(line.Speed, 460800u) << "at the saved speed";
  EXPECT_EQ(StatusText(), Q(byId) + " at 460800 bps: open.");
  EXPECT_EQ(Find<QLineEdit>("txtTrack", 0)->text(), " 2");
  EXPECT_TRUE(Dialogs.Messages.empty()) << "good news needs no box";
}

// The operator who sets the board's speed while the adapter is still in the drawer hears that
// the port is not there, and the window goes on waiting for it, at the new speed.
TEST_F(PortWait, ASpeedChosenWhileThePortIsAwaitedIsSaidAndTheWaitGoesOn) {
  const std::filesystem::path byId = Images.Path() / "usb-FTDI_FT232R_A1B2-if00-port0";
  StoreSettings(Q(byId), 0, 200, 200);
  TMainForm& form = Open();
  ChooseInList(Find<QComboBox>("baudRates"), "230.4K");
  ASSERT_TRUE(WaitFor([&] { return !Dialogs.Messages.empty(); }));
  EXPECT_EQ(Dialogs.Messages[0].Text, "COM Port not found.");
  EXPECT_EQ(StatusText(), Q(byId) + " at 230400 bps: waiting for it (not found).");

  std::string reason;
  ASSERT_TRUE(Pty.Open(reason)) << reason;
  std::filesystem::create_symlink(Pty.DevicePath(), byId);
  ASSERT_TRUE(PassUntil([&] { return PortOpen(form); }, ServedWithinMs));
  TLineSettings line;
  ASSERT_TRUE(ReadLineSettings(Pty.Controller(), line));
  EXPECT_EQ(line.Speed, 230400u);
  EXPECT_EQ(Dialogs.Messages.size(), 1u);
}

TEST_F(PortWait, APortHeldByAnotherProgramIsWaitedForUntilItIsFreed) {
  std::string reason;
  ASSERT_TRUE(Pty.Open(reason)) << reason;
  TSerialLink holder;
  QString why;
  ASSERT_TRUE(holder.Open(QString::fromStdString(Pty.DevicePath()), 9600, why))
      << why.toStdString();
  StoreSettings(Q(PortLink()), 0, 200, 200);
  TMainForm& form = Open();
  EXPECT_FALSE(PortOpen(form));
  EXPECT_EQ(StatusText(),
            Q(PortLink()) + " at 403200 bps: waiting for it (in use by another program).");
  // Still held a few seconds on: tried, but no box and no change.
  ASSERT_FALSE(PassUntil([&] { return PortOpen(form); }, 3000));
  EXPECT_TRUE(Dialogs.Messages.empty());

  holder.Close();
  ASSERT_TRUE(PassUntil([&] { return PortOpen(form); }, ServedWithinMs));
  ASSERT_TRUE(Quiet(form));
  Board = std::make_unique<TBoardClient>(Pty.Controller(), 10000);
  EXPECT_EQ(BoardStat(0, false, 0), 0u);
  EXPECT_EQ(StatusText(), Q(PortLink()) + " at 403200 bps: open.");
}

TEST_F(PortWait, TheFootSaysWhereTheSavedPortStandsAfterTheStart) {
  struct Case {
    const char* what;
    std::function<QString()> saved;  // the port the settings hold, made as the case needs
    std::function<QString(const QString& port)> said;
  };
  const Case cases[] = {
      {"nothing saved: the first port is tried, as on the system the window comes from",
       [] { return QString(); },
       [](const QString&) {
         return QStringLiteral("COM1 at 403200 bps: waiting for it (not found).");
       }},
      {"a pseudo-terminal's number", [&] { return QString::fromStdString(Pty.DevicePath()); },
       [](const QString& port) {
         return port + QStringLiteral(
                           ": not opened at start, as a pseudo-terminal's number may "
                           "belong to another program's terminal by now. Choose it in "
                           "the list to open it.");
       }},
      {"open", [&] { return Q(PortLink()); },
       [](const QString& port) { return port + QStringLiteral(" at 403200 bps: open."); }},
  };
  std::string reason;
  ASSERT_TRUE(Pty.Open(reason)) << reason;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseFreshConfigRoot();
    const QString port = c.saved();
    if (!port.isEmpty())
      StoreSettings(port, 0, 200, 200);
    Open();
    EXPECT_EQ(StatusText(), c.said(port));
    Form.reset();
  }
}

TEST_F(SpeedBox, TypedTextThatIsNoSpeedIsPutBackToTheSpeedInUse) {
  TMainForm& form = OpenWithBoard();  // at 460.8K
  auto* speeds = Find<QComboBox>("baudRates");
  ASSERT_EQ(speeds->currentText(), "460.8K");
  struct Case {
    const char* typed;
    Qt::Key ending;  // Enter, or Tab: the box loses focus
  };
  for (const Case c : {Case{"115200", Qt::Key_Return}, Case{"fast", Qt::Key_Tab}}) {
    SCOPED_TRACE(c.typed);
    ClickAt(speeds->lineEdit());
    speeds->lineEdit()->selectAll();
    QTest::keyClicks(speeds->lineEdit(), c.typed);
    QTest::keyClick(speeds->lineEdit(), c.ending);
    ASSERT_TRUE(WaitFor([&] { return speeds->currentText() == "460.8K"; }))
        << speeds->currentText().toStdString();
    EXPECT_EQ(speeds->currentIndex(), 1);
    TLineSettings line;
    ASSERT_TRUE(ReadLineSettings(Pty.Controller(), line));
    EXPECT_EQ(line.Speed, 460800u);
  }
  // A speed's own text typed in is a choice like a click in the list.
  ClickAt(speeds->lineEdit());
  speeds->lineEdit()->selectAll();
  QTest::keyClicks(speeds->lineEdit(), "19.2K");
  QTest::keyClick(speeds->lineEdit(), Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return form.Line().View().BitsPerSecond == 19200; }));
  EXPECT_TRUE(WaitFor([&] { return speeds->currentText() == "19.2K"; }));
  form.close();
  EXPECT_EQ(LoadSettings().BaudIndex, 5);
}

}  // namespace
}  // namespace vorlane::test
