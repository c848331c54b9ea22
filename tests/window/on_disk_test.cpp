// The foot's word on the disk, with a board writing over a pseudo-terminal and the server's clock
// moved by hand: a track the board was told is written is said to be on its way until the flush
// has put it on the device, and a flush the device refused is said until the drive is unloaded.
#include <QLabel>
#include <QPalette>
#include <QTest>
#include <QToolTip>
#include <QWindow>

#include "window_fixture.h"

namespace vorlane::test {
namespace {

using OnDisk = WindowTest;

const QColor Waiting(255, 215, 0);
const QColor Failed(255, 80, 80);

// The pointer rests on the control, as a person's does, until the window system shows its
// tooltip; its text then, or nothing when none came.
QString TooltipOf(QWidget* control) {
  QWindow* window = control->window()->windowHandle();
  QTest::mouseMove(window, control->mapTo(control->window(), control->rect().center()));
  if (!WaitFor([] { return QToolTip::isVisible(); }, std::chrono::seconds(5)))
    return {};
  const QString text = QToolTip::text();
  // Off the control and gone, so the next hover is a new one.
  QTest::mouseMove(window, QPoint(5, 5));
  QToolTip::hideText();
  WaitFor([] { return !QToolTip::isVisible(); }, std::chrono::seconds(5));
  return text;
}

// Moves the server's clock a tick at a time until the foot says `phrase`; how long that took, in
// the server's milliseconds, or -1 when it did not within `limitMs`.
int MsUntil(TMainForm& form, TManualClock& time, QLabel* foot, const QString& phrase, int limitMs) {
  for (int passed = 0; passed <= limitMs; passed += PollIntervalMs) {
    if (foot->text() == phrase)
      return passed;
    time.Advance(PollIntervalMs);
    form.Tick();
    QCoreApplication::processEvents();
  }
  return -1;
}

TEST_F(OnDisk, TheFootSaysATrackIsBeingWrittenUntilTheFlushHasPutItOnTheDisk) {
  TMainForm& form = OpenWithBoard();
  Load(0, Images.File("work.dsk", Pattern(3 * MaxTrackLen, 1)));
  Load(2, Images.File("games.dsk", Pattern(3 * MaxTrackLen, 2)));
  auto* foot = Find<QLabel>("lblOnDisk");
  ASSERT_TRUE(foot->isVisible());
  EXPECT_EQ(foot->text(), "all written");
  EXPECT_EQ(foot->palette().color(QPalette::WindowText), QColor(Qt::white));
  EXPECT_EQ(TooltipOf(foot), "Every track the board was told is written is on the disk.");

  for (const auto& [drive, track] : {std::pair{0, 1}, {0, 2}, {2, 1}}) {
    const TWriteResult write =
        AsBoard([&] { return Board->Write(drive, track, Pattern(MaxTrackLen, 9)); });
    ASSERT_EQ(write.WstaStatus, wsOK) << Describe(write.Error);
  }
  EXPECT_EQ(foot->text(), "3 tracks being written");
  EXPECT_EQ(foot->palette().color(QPalette::WindowText), Waiting);
  EXPECT_EQ(TooltipOf(foot),
            "3 tracks the board was told are written are not on the disk yet (Disk 0: 2, Disk "
            "2: 1): they will be within 3 s. Wait for \"all written\" before pulling the power "
            "or the card.");

  // A track written again puts the flush off (it is still one track), but not past the burst's
  // latest time; the tooltip, made as it is shown, has the time left then.
  auto pass = [&](int ms) {
    for (int t = 0; t < ms; t += PollIntervalMs) {
      Time.Advance(PollIntervalMs);
      form.Tick();
    }
  };
  pass(600);
  ASSERT_EQ(AsBoard([&] { return Board->Write(0, 1, Pattern(MaxTrackLen, 8)); }).WstaStatus, wsOK);
  pass(600);
  EXPECT_EQ(foot->text(), "3 tracks being written") << "0.6 s after the last write";
  EXPECT_TRUE(TooltipOf(foot).contains("they will be within 2 s"));
  const int more = MsUntil(form, Time, foot, "all written", 5000);
  ASSERT_GE(more, 0) << "never all written";
  EXPECT_GE(1200 + more, 1600) << "said before the flush was due, a second after the last write";
  EXPECT_LE(1200 + more, 1600 + 2 * PollIntervalMs) << "said late after the flush";
  EXPECT_EQ(foot->palette().color(QPalette::WindowText), QColor(Qt::white));
  EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(OnDisk, AFlushTheDeviceRefusedIsSaidUntilTheDriveIsUnloaded) {
  std::string refusal = "Input/output error";
  DeviceSync = [&refusal](std::intptr_t, TSyncTarget, std::string& reason) {
    reason = refusal;
    return refusal.empty();
  };
  TMainForm& form = OpenWithBoard();
  Load(1, Images.File("work.dsk", Pattern(3 * MaxTrackLen, 1)));
  auto* foot = Find<QLabel>("lblOnDisk");
  ASSERT_EQ(AsBoard([&] { return Board->Write(1, 0, Pattern(MaxTrackLen, 3)); }).WstaStatus, wsOK);
  ASSERT_GE(MsUntil(form, Time, foot, "write failed", 5000), 0) << foot->text().toStdString();
  EXPECT_EQ(foot->palette().color(QPalette::WindowText), Failed);
  EXPECT_EQ(TooltipOf(foot),
            "Disk 1: tracks the board was told are written may not be on the disk (Input/output "
            "error). Unload the image, check the disk and copy what matters.");
  ASSERT_TRUE(WaitFor([&] { return !Dialogs.Messages.empty(); }));
  EXPECT_TRUE(Dialogs.Messages.back().Text.contains("Disk 1 may not be on the disk"))
      << Dialogs.Messages.back().Text.toStdString();

  // The device takes the next track, but that does not bring back the one it lost.
  refusal.clear();
  ASSERT_EQ(AsBoard([&] { return Board->Write(1, 2, Pattern(MaxTrackLen, 4)); }).WstaStatus, wsOK);
  EXPECT_EQ(MsUntil(form, Time, foot, "all written", 3000), -1);
  EXPECT_EQ(foot->text(), "write failed");

  Unload(1);
  ASSERT_TRUE(WaitFor([&] { return form.DriveMounts().Holding(1) == std::nullopt; }));
  EXPECT_EQ(foot->text(), "all written");
  EXPECT_EQ(foot->palette().color(QPalette::WindowText), QColor(Qt::white));
}

}  // namespace
}  // namespace vorlane::test
