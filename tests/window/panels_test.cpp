// Loading and unloading images through the drive panels.
#include <QApplication>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include <signal.h>

#include <filesystem>

#include "child_process.h"
#include "gauge.h"
#include "lamp.h"
#include "window_fixture.h"

namespace vorlane::test {
namespace {

struct TPanelState {
  bool LoadEnabled;
  QString File;
  QString Track;
  int Gauge;
  int GaugeMaximum;
};

class PanelProbe : public WindowTest {
 protected:
  void ExpectPanel(int drive, const TPanelState& expected) {
    SCOPED_TRACE("panel " + std::to_string(drive));
    EXPECT_EQ(Find<QPushButton>("btnLoad", drive)->isEnabled(), expected.LoadEnabled);
    EXPECT_EQ(Find<QPushButton>("btnUnload", drive)->isEnabled(), !expected.LoadEnabled);
    EXPECT_EQ(Find<QLineEdit>("txtFile", drive)->text(), expected.File);
    EXPECT_EQ(Find<QLineEdit>("txtTrack", drive)->text(), expected.Track);
    EXPECT_EQ(Find<TGauge>("trkGraph", drive)->Value(), expected.Gauge);
    EXPECT_EQ(Find<TGauge>("trkGraph", drive)->Maximum(), expected.GaugeMaximum);
  }
};

using LoadUnload = PanelProbe;

TEST_F(LoadUnload, EachPanelMountsShowsAndReleasesItsOwnImage) {
  TMainForm& form = OpenWithBoard();
  for (int drive = 0; drive < TMainForm::PanelCount; ++drive) {
    SCOPED_TRACE("drive " + std::to_string(drive));
    const auto image = Images.SizedFile("disk" + std::to_string(drive) + ".dsk", 100000);

    Load(drive, image);
    ASSERT_FALSE(Dialogs.Requests.empty());
    const TOpenRequest& request = Dialogs.Requests.back();
    EXPECT_EQ(request.Filters, QStringList({"Disk Image Files (*.dsk)", "All Files (*)"}));
    EXPECT_EQ(request.DefaultSuffix, "dsk");
    EXPECT_EQ(request.FileName, "");  // Load is enabled only while the box is empty
    // A 100000-byte image is a 35-track disk: the gauge's top becomes track 34.
    ExpectPanel(drive, {false, Q(image), "", 0, 34});
    EXPECT_EQ(DescriptorsOpenOn(image), 1);
    EXPECT_EQ(BoardStat(drive, true, 12), 1u << drive);
    ExpectPanel(drive, {false, Q(image), "12", 12, 34});

    Unload(drive);
    ExpectPanel(drive, {true, "", "", 0, 34});
    EXPECT_EQ(Lamps(), std::vector<QColor>(8, TLamp::Off()));
    EXPECT_EQ(DescriptorsOpenOn(image), 0);
    EXPECT_EQ(BoardStat(drive, true, 13), 0u);
    // An empty drive shows nothing of the board's polls.
    ExpectPanel(drive, {true, "", "", 0, 34});
  }
  EXPECT_EQ(form.DriveTable().MountedMask(), 0);
  EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(LoadUnload, LongPathIsShownShortenedButMountedWhole) {
  TMainForm& form = Open();
  const std::string folder(80, 'f');
  std::filesystem::create_directory(Images.Path() / folder);
  const auto image = Images.SizedFile(folder + "/long.dsk", 300000);
  const QString path = Q(image);
  ASSERT_GT(path.size(), 78);

  Load(2, image);
  EXPECT_EQ(Find<QLineEdit>("txtFile", 2)->text(), path.left(36) + "..." + path.right(36));
  EXPECT_TRUE(form.DriveTable().IsMounted(2));
  EXPECT_EQ(DescriptorsOpenOn(image), 1);
  EXPECT_EQ(Find<TGauge>("trkGraph", 2)->Maximum(), 76);
}

TEST_F(LoadUnload, CancelledOpenChangesNothing) {
  TMainForm& form = Open();
  ClickAt(Find<QPushButton>("btnLoad", 1));  // no answer queued: the operator cancels
  EXPECT_EQ(Dialogs.Requests.size(), 1u);
  EXPECT_EQ(form.DriveTable().MountedMask(), 0);
  ExpectPanel(1, {true, "", "", 0, 76});
  EXPECT_TRUE(Dialogs.Messages.empty());
}

// (A read-only file is offered write-protected instead: see the drive menu's tests.)
TEST_F(LoadUnload, ImageThatCannotBeOpenedLeavesThePanelEmptyAndSaysWhy) {
  struct Case {
    const char* what;
    std::filesystem::path (*make)(const TTempDir& dir);
    const char* detail;  // the system's reason, beneath the box's own words
  };
  const Case cases[] = {
      {"missing file", [](const TTempDir& dir) { return dir.Path() / "missing.dsk"; },
       "No such file or directory."},
      {"folder", [](const TTempDir& dir) { return dir.Path(); }, "Is a directory."},
  };
  TMainForm& form = Open();
  // A small image loaded and unloaded first: its gauge maximum must survive the failures.
  Load(2, Images.SizedFile("small.dsk", 1000));
  Unload(2);
  const QString title = QFileInfo(QCoreApplication::applicationFilePath()).baseName();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dialogs.Messages.clear();
    const auto path = c.make(Images);
    Load(2, path);
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Dialogs.Messages[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(Dialogs.Messages[0].Title, title);
    EXPECT_EQ(Dialogs.Messages[0].Text, "Cannot open file " + Q(path) + ".");
    EXPECT_EQ(Dialogs.Messages[0].Detail, c.detail);
    ExpectPanel(2, {true, "", "", 0, 34});
    EXPECT_FALSE(form.DriveTable().IsMounted(2));
  }

  // The panel is not stuck: a good image still loads.
  const auto good = Images.SizedFile("good.dsk", 300000);
  Load(2, good);
  ExpectPanel(2, {false, Q(good), "", 0, 76});
}

// One image, one server: an image a vorlane-headless serves is refused with who holds it, and
// the drive stays empty; once that server has ended, the image loads. Served write-protected
// there, it is not "read-only" here either: no offer to load it write-protected, only who holds
// it.
TEST_F(LoadUnload, AnImageAnotherServerServesIsRefusedWithWhoHoldsIt) {
  TMainForm& form = Open();
  const auto image = Images.File("served.dsk", Pattern(35 * 4384, 4));
  struct Case {
    const char* what;
    std::vector<std::string> more;
    int drive;
  };
  const Case cases[] = {
      {"served for writing", {}, 1},
      {"served write-protected", {"--write-protect", "0"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dialogs.Messages.clear();
    Dialogs.Questions.clear();
    {
      THeadlessServer other({"0=" + image.string()}, c.more);
      ASSERT_FALSE(other.Port().empty()) << other.Process().Err();
      Dialogs.Replies.push_back(true);
      Load(c.drive, image);
      ASSERT_EQ(Dialogs.Messages.size(), 1u);
      EXPECT_EQ(Dialogs.Messages[0].Text, "Cannot open file " + Q(image) + ".");
      EXPECT_EQ(Dialogs.Messages[0].Detail,
                QStringLiteral("locked by vorlane-headless (process %1).")
                    .arg(other.Process().ProcessId()));
      EXPECT_TRUE(Dialogs.Questions.empty()) << "asked to load it write-protected";
      Dialogs.Replies.clear();
      EXPECT_FALSE(form.DriveTable().IsMounted(c.drive));
      ExpectPanel(c.drive, {true, "", "", 0, 76});
      other.Process().Signal(SIGTERM);
      EXPECT_EQ(other.Process().Wait(5000), 0);
    }
    Load(c.drive, image);
    EXPECT_TRUE(form.DriveTable().IsMounted(c.drive));
    EXPECT_FALSE(form.DriveTable().IsWriteProtected(c.drive));
    Unload(c.drive);
  }
}

// An image of any size loads, as images always have; one the board cannot have whole is said
// once, in the foot, until it is unloaded.
TEST_F(LoadUnload, ImageThatCannotBeServedWholeLoadsAndTheFootSaysWhatIsNot) {
  struct Case {
    std::int64_t size;
    QString said;  // empty: nothing to say
  };
  const Case cases[] = {
      {4384 * 35, {}},
      {0, {}},
      {1000,
       "Disk 1: 1,000 bytes is not a whole number of 4,384-byte tracks: the last part of a track "
       "is not served."},
      {20000000,
       "Disk 1: 20,000,000 bytes is more than 4,096 tracks of 4,384 bytes: only the first 4,096 "
       "tracks can be reached."},
  };
  TMainForm& form = OpenWithBoard();
  const QString portLine = StatusText();
  ASSERT_TRUE(portLine.endsWith("open.")) << portLine.toStdString();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Load(1, Images.SizedFile("image" + std::to_string(c.size) + ".dsk", c.size));
    ASSERT_TRUE(form.DriveTable().IsMounted(1)) << "refused";
    EXPECT_EQ(StatusText(), c.said.isEmpty() ? portLine : portLine + "\n" + c.said);
    EXPECT_EQ(BoardStat(1, true, 0), 0x0002u);
    EXPECT_TRUE(Dialogs.Messages.empty());
    Unload(1);
    EXPECT_EQ(StatusText(), portLine) << "said until the image is unloaded";
  }
}

// Drops a file on the window at `at`, as a file manager does: enter, move, drop.
bool DropFile(QWidget& form, const std::filesystem::path& path, QPoint at) {
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(Q(path))});
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &enter);
  QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &move);
  if (!move.isAccepted())
    return false;
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &drop);
  QCoreApplication::processEvents();
  return drop.isAccepted();
}

TEST_F(LoadUnload, ImageDroppedOnAnEmptyDrivesPanelLoadsAsLoadWould) {
  TMainForm& form = Open();
  const auto image = Images.SizedFile("dropped.dsk", 300000);
  const QPoint panel2 = Find<QWidget>("bvlDisk", 2)->geometry().center();
  ASSERT_TRUE(DropFile(form, image, panel2));
  ExpectPanel(2, {false, Q(image), "", 0, 76});
  EXPECT_TRUE(form.DriveTable().IsMounted(2));

  // Not onto a drive that has an image, nor outside every panel.
  const auto another = Images.SizedFile("another.dsk", 1000);
  EXPECT_FALSE(DropFile(form, another, panel2));
  EXPECT_FALSE(DropFile(form, another, QPoint(300, 30)));
  ExpectPanel(2, {false, Q(image), "", 0, 76});

  // A file that cannot be opened says so, as Load does.
  const auto missing = Images.Path() / "gone.dsk";
  ASSERT_TRUE(DropFile(form, missing, Find<QWidget>("bvlDisk", 0)->geometry().center()));
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Text, "Cannot open file " + Q(missing) + ".");
  EXPECT_FALSE(form.DriveTable().IsMounted(0));
}

}  // namespace
}  // namespace vorlane::test
