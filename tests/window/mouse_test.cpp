// The window as a person works it: every control is clicked where it is on screen, and the
// window system decides what gets the click.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "line_settings.h"
#include "window_fixture.h"

namespace vorlane::test {
namespace {

using Mouse = WindowTest;

TEST_F(Mouse, EveryControlAnswersAClickAtItsPlace) {
  TPseudoTerminal other;
  std::string reason;
  ASSERT_TRUE(other.Open(reason)) << reason;
  const QString otherPort = QString::fromStdString(other.DevicePath());
  PortCandidates = [&] { return QStringList{otherPort}; };
  TMainForm& form = OpenWithBoard();

  // The speed list: opened on its arrow, the entry clicked.
  ChooseInList(Find<QComboBox>("baudRates"), "9.6K");
  ASSERT_TRUE(Quiet(form));
  TLineSettings line;
  ASSERT_TRUE(ReadLineSettings(Pty.Controller(), line));
  EXPECT_EQ(line.Speed, 9600u);
  EXPECT_EQ(BoardStat(0, false, 0), 0u);

  // Each drive's two buttons; Load is disabled while an image is in, and a click on it then
  // opens nothing.
  for (int drive = 0; drive < TMainForm::PanelCount; ++drive) {
    SCOPED_TRACE(drive);
    const auto image = Images.SizedFile("disk" + std::to_string(drive) + ".dsk", 4384 * 35);
    Load(drive, image);
    ASSERT_TRUE(form.DriveTable().IsMounted(drive)) << "Load did not take the click";
    EXPECT_EQ(Find<QLineEdit>("txtFile", drive)->text(), Q(image));
    EXPECT_EQ(BoardStat(drive, true, 3), 1u << drive);
    // Now Load is disabled: a second click opens no dialog.
    const std::size_t asked = Dialogs.Requests.size();
    ClickAt(Find<QPushButton>("btnLoad", drive));
    EXPECT_EQ(Dialogs.Requests.size(), asked);
    Unload(drive);
    EXPECT_FALSE(form.DriveTable().IsMounted(drive)) << "Unload did not take the click";
    EXPECT_EQ(Find<QLineEdit>("txtFile", drive)->text(), "");
  }

  // The port list: the other port chosen with the mouse is the one served.
  ChooseInList(Find<QComboBox>("ComPorts"), otherPort);
  EXPECT_EQ(form.PortName(), otherPort);
  EXPECT_TRUE(PortOpen(form));
  ASSERT_TRUE(Quiet(form));
  TBoardClient board(other.Controller(), 10000);
  EXPECT_EQ(AsBoard([&] { return MaskOf(board.Stat(0, false, 0)); }), 0u);
}

}  // namespace
}  // namespace vorlane::test
