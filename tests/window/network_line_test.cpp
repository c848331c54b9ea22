// A network line typed into the port box, as a user of an emulator or of a serial server does:
// the board served through it, the name kept in the settings, a bad name said in a box.
#include <QComboBox>
#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "board_port.h"
#include "line_speeds.h"
#include "settings_store.h"
#include "window_fixture.h"

namespace vorlane::test {
namespace {

using NetworkLine = WindowTest;

// Types `name` into the port box, clicked at its place first, and presses Return.
void TypePort(QComboBox* ports, const QString& name) {
  ClickAt(ports->lineEdit());
  ports->lineEdit()->selectAll();
  QTest::keyClicks(ports->lineEdit(), name);
  QTest::keyClick(ports->lineEdit(), Qt::Key_Return);
}

TEST_F(NetworkLine, ABoardConnectsToTheTypedListeningPortAndTheNameIsSaved) {
  StoreSettings(QStringLiteral("ttyVorlaneNone"), 1, 200, 200);
  TMainForm& form = Open();
  const auto image = Images.File("net.dsk", Pattern(77 * MaxTrackLen, 2));
  Load(0, image);
  const QString name =
      QStringLiteral("tcp-listen:127.0.0.1:%1").arg(static_cast<quint16>(FreeLoopbackPort()));
  auto* ports = Find<QComboBox>("ComPorts");
  TypePort(ports, name);
  EXPECT_EQ(ports->currentText(), name);
  ASSERT_TRUE(PortOpen(form));
  EXPECT_EQ(StatusText(), name + " at 460800 bps: open.");
  ASSERT_TRUE(Quiet(form));

  // The board's end, as vorlane-board --port tcp:127.0.0.1:PORT has it.
  TBoardPort port;
  std::string reason;
  ASSERT_TRUE(port.Connect("127.0.0.1", static_cast<unsigned short>(name.section(':', 2).toUInt()),
                           2000, reason))
      << reason;
  Board = std::make_unique<TBoardClient>(port.Fd(), 5000);
  EXPECT_EQ(BoardStat(0, true, 12), 0x0001);
  const auto read = AsBoard([&] { return Board->Read(0, 12, MaxTrackLen); });
  EXPECT_EQ(read.Error, TBoardError::None);
  EXPECT_TRUE(WaitFor([&] { return Find<QLineEdit>("txtTrack", 0)->text() == "12"; }));
  Board.reset();

  form.close();
  EXPECT_EQ(LoadSettings().ComName, name);
  EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(NetworkLine, ATypedSerialServerIsWaitedForAndServedOnceConnected) {
  StoreSettings(QStringLiteral("ttyVorlaneNone"), 1, 200, 200);
  TMainForm& form = Open();
  QTcpServer far;
  ASSERT_TRUE(far.listen(QHostAddress::LocalHost, 0));
  const QString name = QStringLiteral("tcp:127.0.0.1:%1").arg(far.serverPort());
  TypePort(Find<QComboBox>("ComPorts"), name);
  // No box: a connection takes its time, and the foot says it is under way.
  EXPECT_EQ(StatusText(), name + " at 460800 bps: connecting.");
  ASSERT_TRUE(PassUntil([&] { return PortOpen(form); }));
  EXPECT_EQ(StatusText(), name + " at 460800 bps: open.");
  ASSERT_TRUE(Quiet(form));
  ASSERT_TRUE(far.hasPendingConnections() || far.waitForNewConnection(2000));
  // The line served is the last one made: Return in the box chooses the name twice (the box
  // tells of it twice), and the line made first is let go of.
  QTcpSocket* line = nullptr;
  while (QTcpSocket* next = far.nextPendingConnection())
    line = next;
  const Bytes stat = FrameBytes("STAT", 0, 0);
  line->write(reinterpret_cast<const char*>(stat.data()), static_cast<qint64>(stat.size()));
  ASSERT_TRUE(WaitFor([&] { return line->bytesAvailable() >= 10; }));
  const QByteArray reply = line->readAll();
  EXPECT_EQ(Bytes(reply.begin(), reply.end()), FrameBytes("STAT", 0, 0));
  EXPECT_TRUE(Dialogs.Messages.empty());
}

// The operator's pick is tried once: a serial server that is not there gets its box, and the
// window does not go on connecting to it.
TEST_F(NetworkLine, ATypedSerialServerThatIsDownGetsItsBoxAndIsNotTriedAgain) {
  StoreSettings(QStringLiteral("ttyVorlaneNone"), 1, 200, 200);
  TMainForm& form = Open();
  const QString name = QStringLiteral("tcp:127.0.0.1:%1").arg(FreeLoopbackPort());
  TypePort(Find<QComboBox>("ComPorts"), name);
  ASSERT_TRUE(WaitFor([&] { return !Dialogs.Messages.empty(); }));
  EXPECT_EQ(Dialogs.Messages[0].Text, "The network line cannot be opened.");
  EXPECT_TRUE(Dialogs.Messages[0].Detail.startsWith(name + ": "))
      << Dialogs.Messages[0].Detail.toStdString();
  EXPECT_EQ(form.Line().View().State, TPortState::Failed);
  EXPECT_EQ(Find<QComboBox>("ComPorts")->currentIndex(), -1);
  Settle();
  EXPECT_EQ(Dialogs.Messages.size(), 1u) << "one box, and no retry to bring another";
  EXPECT_EQ(form.Line().View().State, TPortState::Failed);
}

TEST_F(NetworkLine, ABadNameOrAnAddressBeyondThisMachineGetsItsBox) {
  StoreSettings(QStringLiteral("ttyVorlaneNone"), 1, 200, 200);
  TMainForm& form = Open();
  struct Case {
    QString Name;
    const char* Detail;
  };
  const Case cases[] = {
      {"tcp:board-box", "names no HOST:PORT: a network line is named tcp-listen:ADDR:PORT"},
      {"tcp-listen:0.0.0.0:2000",
       "the board's protocol has no password: listen on 127.0.0.1 (tcp-listen:127.0.0.1:2000)."},
      // Meant as a network line and misspelt: said so, never looked for as a device.
      {"tcp-lisen:127.0.0.1:2000",
       "'tcp-lisen:127.0.0.1:2000' is no network line (did you mean tcp-listen:?): a network "
       "line is named tcp-listen:ADDR:PORT"},
      {"TCP:host:1", "(the forms are written in lower case: tcp:): a network line is named"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name.toStdString());
    Dialogs.Messages.clear();
    TypePort(Find<QComboBox>("ComPorts"), c.Name);
    ASSERT_TRUE(WaitFor([&] { return !Dialogs.Messages.empty(); }));
    // No word of a baud rate: a network line has none to refuse.
    EXPECT_EQ(Dialogs.Messages[0].Text, "The network line cannot be opened.");
    EXPECT_TRUE(Dialogs.Messages[0].Detail.contains(QString::fromUtf8(c.Detail)))
        << Dialogs.Messages[0].Detail.toStdString();
    // Only what the window can do: it has no option to listen beyond this machine.
    EXPECT_FALSE(Dialogs.Messages[0].Detail.contains("--"))
        << Dialogs.Messages[0].Detail.toStdString();
    EXPECT_FALSE(PortOpen(form));
    EXPECT_FALSE(Retrying(form));
  }
}

}  // namespace
}  // namespace vorlane::test
