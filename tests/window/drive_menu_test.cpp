// A drive's own menu, as a person uses it: opened with a right-click wherever the panel is hit
// (or the keyboard's menu key on its buttons) and its entries clicked where they show. Behind it:
// blank images, write protection, and the images a drive held coming back at the next start.
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <signal.h>
#include <sys/stat.h>
#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "blank_image.h"
#include "child_process.h"
#include "gauge.h"
#include "lamp.h"
#include "remembered_drives.h"
#include "settings_store.h"
#include "window_fixture.h"

namespace vorlane::test {
namespace {

const QString LoadEntry = QStringLiteral("Load\u2026");
const QString BlankEntry = QStringLiteral("New blank image\u2026");
const QStringList MenuEntries{LoadEntry, QStringLiteral("Unload"), BlankEntry,
                              QStringLiteral("Write-protect"),
                              QStringLiteral("Open the image's folder")};

struct TEntry {
  QString Text;
  bool Enabled;
  bool Checked;
};

std::vector<TEntry> Entries(const QMenu* menu) {
  std::vector<TEntry> entries;
  for (const QAction* action : menu->actions())
    if (!action->isSeparator())
      entries.push_back({MenuText(action), action->isEnabled(), action->isChecked()});
  return entries;
}

QStringList Texts(const std::vector<TEntry>& entries) {
  QStringList texts;
  for (const TEntry& entry : entries)
    texts << entry.Text;
  return texts;
}

bool Enabled(const std::vector<TEntry>& entries, const QString& text) {
  for (const TEntry& entry : entries)
    if (entry.Text == text)
      return entry.Enabled;
  ADD_FAILURE() << "no entry " << text.toStdString();
  return false;
}

class DriveMenu : public WindowTest {
 protected:
  // Right-clicks the panel's frame, in its empty room right of the buttons, and waits for the
  // menu.
  QMenu* RightClickPanel(int drive) {
    RightClickAt(Find<QWidget>("bvlDisk", drive), QPoint(440, 95));
    EXPECT_TRUE(WaitFor([] { return OpenMenu() != nullptr; })) << "no menu opened";
    return OpenMenu();
  }
  // The entry `text` of drive `drive`'s menu, chosen with the mouse.
  ::testing::AssertionResult Choose(int drive, const QString& text) {
    if (!RightClickPanel(drive))
      return ::testing::AssertionFailure() << "no menu on drive " << drive;
    return ChooseInMenu(text);
  }
  // The board's "WRIT" of one track to the drive, and its answers.
  TWriteResult BoardWrite(int drive, int track, const Bytes& data) {
    return AsBoard([&] { return Board->Write(drive, track, data); });
  }
  bool Protected(int drive) const {
    const auto* file = Find<QLineEdit>("txtFile", drive);
    const bool lockShown = file->actions().contains(Find<QAction>("actLock", drive));
    EXPECT_EQ(lockShown, Form->WriteProtected(drive)) << "the lock mark and the drive disagree";
    return Form->WriteProtected(drive);
  }
};

// Wherever the panel is hit, its controls and its empty room alike, a right-click opens that
// drive's menu, with Load and Unload as the buttons have them.
TEST_F(DriveMenu, RightClickAnywhereOnAPanelOpensThatDrivesMenu) {
  TMainForm& form = Open();
  Load(2, Images.SizedFile("two.dsk", 337568));
  ASSERT_TRUE(form.DriveTable().IsMounted(2));
  const char* places[] = {"bvlDisk", "lblDisk",   "lblTrack",  "txtTrack",  "trkGraph", "txtFile",
                          "btnLoad", "btnUnload", "lblEnable", "ledEnable", "lblHead",  "ledHead"};
  for (int drive : {1, 2}) {
    for (const char* place : places) {
      SCOPED_TRACE(std::string(place) + std::to_string(drive));
      // Drive 1 is empty (its Unload is disabled), drive 2 loaded (its Load is).
      RightClickAt(Find<QWidget>(place, drive));
      ASSERT_TRUE(WaitFor([] { return OpenMenu() != nullptr; })) << "no menu opened";
      EXPECT_EQ(OpenMenu()->objectName(), QStringLiteral("mnuDisk%1").arg(drive));
      const std::vector<TEntry> entries = Entries(OpenMenu());
      EXPECT_EQ(Texts(entries), MenuEntries);
      const bool empty = drive == 1;
      EXPECT_EQ(Enabled(entries, LoadEntry), empty);
      EXPECT_EQ(Enabled(entries, "Unload"), !empty);
      EXPECT_EQ(Enabled(entries, BlankEntry), empty);
      EXPECT_TRUE(Enabled(entries, "Write-protect"));
      EXPECT_EQ(Enabled(entries, "Open the image's folder"), !empty);
      DismissMenu();
    }
  }
  // Changing one's mind changes nothing.
  EXPECT_EQ(form.DriveTable().MountedMask(), 1u << 2);
  EXPECT_TRUE(Dialogs.Requests.size() == 1 && Dialogs.SaveRequests.empty());
}

// The keyboard's menu key, pressed while Tab has put the focus on a drive's Load button, opens
// that drive's menu at the button.
TEST_F(DriveMenu, MenuKeyOnAFocusedButtonOpensItsDrivesMenu) {
  Open();
  QWidget* load = Find<QPushButton>("btnLoad", 3);
  QApplication::setActiveWindow(Form.get());
  for (int presses = 0; presses < 20 && QApplication::focusWidget() != load; ++presses)
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), load) << "Tab never reached Load of drive 3";
  // What the window system sends for the menu key: a context menu for the focused widget.
  QContextMenuEvent key(QContextMenuEvent::Keyboard, load->rect().center(),
                        load->mapToGlobal(load->rect().center()));
  QApplication::sendEvent(load, &key);
  ASSERT_TRUE(WaitFor([] { return OpenMenu() != nullptr; }));
  EXPECT_EQ(OpenMenu()->objectName(), "mnuDisk3");
  EXPECT_TRUE(OpenMenu()->geometry().contains(load->mapToGlobal(load->rect().center())) ||
              OpenMenu()->geometry().topLeft() == load->mapToGlobal(load->rect().center()));
  ASSERT_TRUE(ChooseInMenu(LoadEntry));
  EXPECT_EQ(Dialogs.Requests.size(), 1u) << "Load\u2026 opened no Open dialog";

  // From the keyboard to the end: each entry's first letter chooses it.
  QApplication::sendEvent(load, &key);
  ASSERT_TRUE(WaitFor([] { return OpenMenu() != nullptr; }));
  QTest::keyClick(OpenMenu(), Qt::Key_W);
  ASSERT_TRUE(WaitFor([] { return OpenMenu() == nullptr; }));
  ASSERT_TRUE(WaitFor([&] { return Form->WriteProtected(3); })) << "W did not protect the drive";
}

// Load… and Unload from the menu do what the buttons do: the same dialog, the same panel.
TEST_F(DriveMenu, LoadAndUnloadFromTheMenuAreTheButtons) {
  TMainForm& form = OpenWithBoard();
  const auto image = Images.SizedFile("menu.dsk", 153440);
  Dialogs.Answers.push_back(Q(image));
  ASSERT_TRUE(Choose(1, LoadEntry));
  ASSERT_EQ(Dialogs.Requests.size(), 1u);
  EXPECT_EQ(Dialogs.Requests[0].Filters,
            QStringList({"Disk Image Files (*.dsk)", "All Files (*)"}));
  EXPECT_TRUE(form.DriveTable().IsMounted(1));
  EXPECT_EQ(Find<QLineEdit>("txtFile", 1)->text(), Q(image));
  EXPECT_FALSE(Find<QPushButton>("btnLoad", 1)->isEnabled());
  EXPECT_EQ(Find<TGauge>("trkGraph", 1)->Maximum(), 34);
  EXPECT_EQ(BoardStat(1, true, 4), 0x0002u);

  // A disabled entry does nothing: Load of a loaded drive opens no dialog.
  ASSERT_NE(RightClickPanel(1), nullptr);
  EXPECT_FALSE(ChooseInMenu(LoadEntry));
  if (OpenMenu())
    DismissMenu();
  EXPECT_EQ(Dialogs.Requests.size(), 1u);

  ASSERT_TRUE(Choose(1, "Unload"));
  EXPECT_FALSE(form.DriveTable().IsMounted(1));
  EXPECT_EQ(Find<QLineEdit>("txtFile", 1)->text(), "");
  EXPECT_TRUE(Find<QPushButton>("btnLoad", 1)->isEnabled());
  EXPECT_FALSE(Find<QPushButton>("btnUnload", 1)->isEnabled());
  EXPECT_EQ(DescriptorsOpenOn(image), 0);
  EXPECT_EQ(BoardStat(1, true, 4), 0u);
  EXPECT_TRUE(Dialogs.Messages.empty());
}

// Each of the three sizes makes a file of exactly its tracks, loaded into the drive at once with
// the gauge that size gives, and nothing else left in the folder.
TEST_F(DriveMenu, NewBlankImageMakesAFileOfTheExactSizeAndLoadsIt) {
  struct Case {
    int filter;
    qint64 bytes;
    int gaugeMaximum;
  };
  const Case cases[] = {{0, 35 * 4384, 34}, {1, 77 * 4384, 76}, {2, 2048LL * 4384, 2047}};
  TMainForm& form = OpenWithBoard();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::filesystem::path folder = Images.Path() / ("size" + std::to_string(c.filter));
    std::filesystem::create_directory(folder);
    const auto path = folder / "blank.dsk";
    Dialogs.SaveAnswers.push_back(TSaveAnswer{Q(path), c.filter});
    ASSERT_TRUE(Choose(0, BlankEntry));
    ASSERT_FALSE(Dialogs.SaveRequests.empty());
    const TSaveRequest& asked = Dialogs.SaveRequests.back();
    ASSERT_EQ(asked.Filters.size(), 3);
    for (const QString& filter : asked.Filters)
      EXPECT_TRUE(filter.endsWith("(*.dsk)")) << filter.toStdString();
    EXPECT_EQ(asked.Filter, 1) << "the 77-track disk is not the one offered first";
    EXPECT_EQ(asked.DefaultSuffix, "dsk");

    ASSERT_EQ(std::filesystem::file_size(path), static_cast<std::uintmax_t>(c.bytes));
    EXPECT_EQ(ReadFile(path), Bytes(static_cast<std::size_t>(c.bytes), 0));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1)
        << "a temporary file was left beside the image";
    EXPECT_TRUE(form.DriveTable().IsMounted(0));
    EXPECT_EQ(Find<QLineEdit>("txtFile", 0)->text(), Q(path));
    EXPECT_EQ(Find<TGauge>("trkGraph", 0)->Maximum(), c.gaugeMaximum);
    // Served, and written into: a blank disk is for writing.
    const Bytes track = Pattern(4384, 7);
    const TWriteResult write = BoardWrite(0, c.gaugeMaximum, track);
    EXPECT_EQ(write.WritStatus, wsOK);
    EXPECT_EQ(write.WstaStatus, wsOK);
    const Bytes after = ReadFile(path);
    EXPECT_TRUE(std::equal(track.begin(), track.end(), after.end() - 4384));
    Unload(0);
  }
  EXPECT_TRUE(Dialogs.Messages.empty());
}

// Cancelling makes nothing; a name that holds a file no drive holds is replaced once the dialog
// has had its confirmation; a file a drive holds is never replaced under it; a folder that takes
// no file says why and leaves nothing.
TEST_F(DriveMenu, NewBlankImageNeverReplacesAnImageInUseAndSaysWhyItFails) {
  TMainForm& form = Open();
  ASSERT_TRUE(Choose(1, BlankEntry));  // no answer queued: cancelled
  EXPECT_EQ(Dialogs.SaveRequests.size(), 1u);
  EXPECT_FALSE(form.DriveTable().IsMounted(1));

  const auto old = Images.File("old.dsk", Pattern(1000, 1));
  Dialogs.SaveAnswers.push_back(TSaveAnswer{Q(old), 0});
  ASSERT_TRUE(Choose(1, BlankEntry));
  EXPECT_EQ(std::filesystem::file_size(old), 35u * 4384);
  EXPECT_TRUE(form.DriveTable().IsMounted(1));

  // Drive 1 holds old.dsk now: made blank for drive 2, it would be pulled from under drive 1.
  Dialogs.SaveAnswers.push_back(TSaveAnswer{Q(old), 1});
  const Bytes before = ReadFile(old);
  ASSERT_TRUE(Choose(2, BlankEntry));
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Text, "Cannot make the image " + Q(old) + ".");
  EXPECT_EQ(Dialogs.Messages[0].Detail, "Disk 1 holds that file; unload it first.");
  EXPECT_EQ(ReadFile(old), before);
  EXPECT_FALSE(form.DriveTable().IsMounted(2));

  // A folder without write permission (root may write anyway, so a path through a file).
  const auto notAFolder = Images.File("plain-file", {});
  const auto inside = notAFolder / "blank.dsk";
  Dialogs.Messages.clear();
  Dialogs.SaveAnswers.push_back(TSaveAnswer{Q(inside), 1});
  ASSERT_TRUE(Choose(2, BlankEntry));
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Text, "Cannot make the image " + Q(inside) + ".");
  EXPECT_FALSE(Dialogs.Messages[0].Detail.isEmpty());
  EXPECT_FALSE(std::filesystem::exists(inside));
  EXPECT_FALSE(form.DriveTable().IsMounted(2));
  EXPECT_TRUE(Find<QPushButton>("btnLoad", 2)->isEnabled());
}

// One image, one server: a file another server serves for writing is never made blank under
// it (its board's tracks would go to a file nobody can open again); the box says who holds it.
TEST_F(DriveMenu, NewBlankImageNeverReplacesAnImageAnotherServerServes) {
  TMainForm& form = Open();
  const Bytes contents = Pattern(35 * 4384, 5);
  const auto served = Images.File("served.dsk", contents);
  THeadlessServer other({"0=" + served.string()});
  ASSERT_FALSE(other.Port().empty()) << other.Process().Err();
  Dialogs.SaveAnswers.push_back(TSaveAnswer{Q(served), 1});
  ASSERT_TRUE(Choose(2, BlankEntry));
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Text, "Cannot make the image " + Q(served) + ".");
  EXPECT_EQ(Dialogs.Messages[0].Detail,
            QStringLiteral("The file is locked by vorlane-headless (process %1), which serves "
                           "it; it is not replaced.")
                .arg(other.Process().ProcessId()));
  EXPECT_EQ(ReadFile(served), contents);
  EXPECT_FALSE(form.DriveTable().IsMounted(2));
  other.Process().Signal(SIGTERM);
  EXPECT_EQ(other.Process().Wait(5000), 0);
}

// A disk that fills up before the image is whole (a file-size limit stands for it here) is said
// in the system's words, leaves no part of an image behind, keeps a file of that name as it was,
// and loads nothing.
TEST_F(DriveMenu, NewBlankImageOnADiskWithoutRoomSaysWhyAndLeavesNothing) {
  TMainForm& form = Open();
  const Bytes before = Pattern(1000, 4);
  const auto old = Images.File("old.dsk", before);
  for (const std::filesystem::path& path : {Images.Path() / "new.dsk", old}) {
    SCOPED_TRACE(path.filename().string());
    Dialogs.Messages.clear();
    Dialogs.SaveAnswers.push_back(TSaveAnswer{Q(path), 2});
    {
      // Room for a good part of the 2,048-track image, not for all of it.
      TFileSizeLimit room(1000000);
      ASSERT_TRUE(Choose(0, BlankEntry));
    }
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Dialogs.Messages[0].Text, "Cannot make the image " + Q(path) + ".");
    EXPECT_EQ(Dialogs.Messages[0].Detail, QString::fromLocal8Bit(std::strerror(EFBIG)) + ".");
    EXPECT_FALSE(form.DriveTable().IsMounted(0));
    EXPECT_TRUE(Find<QPushButton>("btnLoad", 0)->isEnabled());
  }
  EXPECT_EQ(ReadFile(old), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Images.Path()), {}), 1)
      << "a part of an image was left in the folder";
}

// The same where the disk's room ends inside the image's last piece, which the file keeps in a
// buffer of its own until it is put in place: no image cut short is put under the name.
TEST_F(DriveMenu, NewBlankImageWhoseLastPieceFindsNoRoomLeavesNothing) {
  TMainForm& form = Open();
  const auto path = Images.Path() / "short.dsk";
  Dialogs.SaveAnswers.push_back(TSaveAnswer{Q(path), 1});
  {
    // The 77-track image is 337,568 bytes: five pieces of 64 KiB and one of 9,888.
    TFileSizeLimit room(330000);
    ASSERT_TRUE(Choose(0, BlankEntry));
  }
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Text, "Cannot make the image " + Q(path) + ".");
  EXPECT_EQ(Dialogs.Messages[0].Detail, QString::fromLocal8Bit(std::strerror(EFBIG)) + ".");
  EXPECT_FALSE(std::filesystem::exists(path)) << "an image cut short was put in place";
  EXPECT_FALSE(form.DriveTable().IsMounted(0));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Images.Path()), {}), 0);
}

// An image on its way into a drive (held back by a track write under way) fills it: the drive's
// menu offers no blank image for it, so no file is made (or replaced) that the drive would then
// not take.
TEST_F(DriveMenu, NoBlankImageForADriveAnImageIsOnItsWayInto) {
  TMainForm& form = OpenWithBoard();
  const auto busy = Images.File("busy.dsk", Pattern(3 * MaxTrackLen, 1));
  const auto coming = Images.File("coming.dsk", Pattern(3 * MaxTrackLen, 2));
  Load(1, busy);
  AsBoard([&] { test::AnnounceWrite(*Board, 1, 1); });
  ASSERT_TRUE(form.Server().WritePending());
  Load(0, coming);
  ASSERT_TRUE(form.DriveMounts().Changing(0));
  // The panel says what is coming, and takes no second Load meanwhile.
  EXPECT_EQ(Find<QLineEdit>("txtFile", 0)->text(), Q(coming));
  EXPECT_FALSE(Find<QPushButton>("btnLoad", 0)->isEnabled());
  EXPECT_FALSE(Find<QPushButton>("btnUnload", 0)->isEnabled());
  ClickAt(Find<QPushButton>("btnLoad", 0));
  EXPECT_EQ(Dialogs.Requests.size(), 2u) << "a second Open dialog for a drive being loaded";

  const auto blank = Images.Path() / "blank.dsk";
  Dialogs.SaveAnswers.push_back(TSaveAnswer{Q(blank), 1});
  ASSERT_NE(RightClickPanel(0), nullptr);
  EXPECT_FALSE(Enabled(Entries(OpenMenu()), BlankEntry));
  EXPECT_FALSE(ChooseInMenu(BlankEntry));
  if (OpenMenu())
    DismissMenu();
  EXPECT_TRUE(Dialogs.SaveRequests.empty());
  EXPECT_FALSE(std::filesystem::exists(blank));
  // Nor is the file on its way made blank for another drive: drive 0 would get it replaced.
  const Bytes before = ReadFile(coming);
  Dialogs.SaveAnswers.clear();
  Dialogs.SaveAnswers.push_back(TSaveAnswer{Q(coming), 0});
  ASSERT_TRUE(Choose(2, BlankEntry));
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Text, "Cannot make the image " + Q(coming) + ".");
  EXPECT_EQ(Dialogs.Messages[0].Detail, "Disk 0 holds that file; unload it first.");
  EXPECT_EQ(ReadFile(coming), before);
  EXPECT_FALSE(form.DriveMounts().Changing(2));
  Dialogs.Messages.clear();

  // The write ends, and the image chosen first is in the drive, as its panel says.
  const std::optional<TFrame> status = AsBoard([&] {
    Board->Send(test::Block(Pattern(MaxTrackLen, 3)));
    return Board->ReceiveFrame(5000, nullptr);
  });
  ASSERT_TRUE(status);
  EXPECT_EQ(status->Param1, wsOK);
  ASSERT_TRUE(WaitFor([&] { return form.DriveTable().IsMounted(0); }));
  EXPECT_EQ(Find<QLineEdit>("txtFile", 0)->text(), Q(coming));
  EXPECT_TRUE(Find<QPushButton>("btnUnload", 0)->isEnabled());
  EXPECT_TRUE(Dialogs.Messages.empty());
}

// A protected drive answers the board's "WRIT" with status 1 and its file stays as it was; its
// tracks still read; the protection shows on the panel; taken off, writes land again.
TEST_F(DriveMenu, AProtectedDriveRefusesTrackWritesAndItsFileStaysUnchanged) {
  TMainForm& form = OpenWithBoard();
  const Bytes contents = Pattern(77 * 4384, 5);
  const auto image = Images.File("master.dsk", contents);
  Load(3, image);
  ASSERT_TRUE(form.DriveTable().IsMounted(3));
  EXPECT_FALSE(Protected(3));
  const QPalette plain = Find<QLineEdit>("txtFile", 3)->palette();

  ASSERT_TRUE(Choose(3, "Write-protect"));
  EXPECT_TRUE(Protected(3));
  EXPECT_NE(Find<QLineEdit>("txtFile", 3)->palette().color(QPalette::Text),
            plain.color(QPalette::Text));
  EXPECT_EQ(Find<QLineEdit>("txtFile", 3)->text(), Q(image)) << "the file box lost its path";
  EXPECT_EQ(DescriptorsOpenOn(image), 1) << "the image was opened anew but the old one kept";
  ASSERT_NE(RightClickPanel(3), nullptr);
  EXPECT_TRUE(Entries(OpenMenu())[3].Checked);
  DismissMenu();

  const TWriteResult refused = BoardWrite(3, 10, Pattern(4384, 9));
  EXPECT_EQ(refused.Error, TBoardError::None) << Describe(refused.Error);
  EXPECT_EQ(refused.WritStatus, wsRefused);
  EXPECT_EQ(ReadFile(image), contents);
  const Bytes read = AsBoard([&] { return Board->Read(3, 10, 4384).Data; });
  EXPECT_TRUE(std::equal(read.begin(), read.end(), contents.begin() + 10 * 4384));
  EXPECT_EQ(BoardStat(3, true, 10), 0x0008u) << "a protected drive still has its disk";

  ASSERT_TRUE(Choose(3, "Write-protect"));
  EXPECT_FALSE(Protected(3));
  EXPECT_EQ(Find<QLineEdit>("txtFile", 3)->palette().color(QPalette::Text),
            plain.color(QPalette::Text));
  const Bytes track = Pattern(4384, 11);
  const TWriteResult written = BoardWrite(3, 10, track);
  EXPECT_EQ(written.WritStatus, wsOK);
  EXPECT_EQ(written.WstaStatus, wsOK);
  const Bytes after = ReadFile(image);
  EXPECT_TRUE(std::equal(track.begin(), track.end(), after.begin() + 10 * 4384));

  // Protected while empty, the drive takes its next image protected.
  Unload(3);
  ASSERT_TRUE(Choose(3, "Write-protect"));
  EXPECT_TRUE(Protected(3));
  Load(3, image);
  EXPECT_TRUE(Protected(3));
  EXPECT_EQ(BoardWrite(3, 11, track).WritStatus, wsRefused);
  EXPECT_TRUE(Dialogs.Messages.empty());
}

// A read-only file chosen for a drive that takes writes is offered write-protected: Yes loads it
// so, and the drive stays protected; No loads nothing and says nothing more. Its protection
// cannot be taken off while the file is read-only.
TEST_F(DriveMenu, AReadOnlyFileIsOfferedWriteProtected) {
  TMainForm& form = OpenWithBoard();
  const Bytes contents = Pattern(35 * 4384, 2);
  const auto image = Images.File("locked.dsk", contents);
  std::filesystem::permissions(image, std::filesystem::perms::owner_read |
                                          std::filesystem::perms::group_read |
                                          std::filesystem::perms::others_read);
  Dialogs.Replies.push_back(false);
  Load(0, image);
  ASSERT_EQ(Dialogs.Questions.size(), 1u);
  EXPECT_EQ(Dialogs.Questions[0].Text, "The file is read-only: load it write-protected?");
  EXPECT_EQ(Dialogs.Questions[0].Detail, Q(image));
  EXPECT_FALSE(form.DriveTable().IsMounted(0));
  EXPECT_FALSE(Protected(0));
  EXPECT_TRUE(Dialogs.Messages.empty());

  Dialogs.Replies.push_back(true);
  Load(0, image);
  ASSERT_TRUE(form.DriveTable().IsMounted(0));
  EXPECT_TRUE(form.DriveTable().IsWriteProtected(0));
  EXPECT_TRUE(Protected(0));
  EXPECT_EQ(BoardWrite(0, 1, Pattern(4384, 3)).WritStatus, wsRefused);
  EXPECT_EQ(ReadFile(image), contents);

  ASSERT_TRUE(Choose(0, "Write-protect"));
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Text, "Cannot open file " + Q(image) + ".");
  EXPECT_TRUE(
      Dialogs.Messages[0].Detail.endsWith("The file is read-only, so the drive stays "
                                          "write-protected."))
      << Dialogs.Messages[0].Detail.toStdString();
  EXPECT_TRUE(Protected(0));
  EXPECT_TRUE(form.DriveTable().IsWriteProtected(0));
}

// Another program saved over the loaded image (a new file renamed over its name): a change of
// protection asked for then says so and keeps the drive as it was, its protection and its file
// (the old one, which it still reads), not the new file under the old name.
TEST_F(DriveMenu, AProtectionChangeOnAReplacedFileSaysSoAndKeepsTheDrive) {
  TMainForm& form = OpenWithBoard();
  for (const bool protectedBefore : {false, true}) {
    SCOPED_TRACE(protectedBefore ? "taking protection off" : "putting protection on");
    const Bytes contents = Pattern(35 * 4384, 5);
    const auto image = Images.File("saved-over.dsk", contents);
    if (protectedBefore)
      ASSERT_TRUE(Choose(1, "Write-protect"));
    Load(1, image);
    ASSERT_EQ(Protected(1), protectedBefore);
    const TFileId loaded = form.DriveTable().Identity(1);
    const Bytes newer = Pattern(35 * 4384, 6);
    std::filesystem::rename(Images.File("newer.tmp", newer), image);
    Dialogs.Messages.clear();

    ASSERT_TRUE(Choose(1, "Write-protect"));
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Dialogs.Messages[0].Text, "Disk 1 keeps its protection: its image file " + Q(image) +
                                            " was deleted or replaced while loaded.");
    EXPECT_EQ(Dialogs.Messages[0].Detail, "Unload it and load the file again.");
    EXPECT_EQ(Protected(1), protectedBefore);
    EXPECT_EQ(form.DriveTable().IsWriteProtected(1), protectedBefore);
    EXPECT_EQ(form.DriveTable().Identity(1), loaded) << "the drive took the new file";
    const Bytes read = AsBoard([&] { return Board->Read(1, 2, 4384).Data; });
    EXPECT_TRUE(std::equal(read.begin(), read.end(), contents.begin() + 2 * 4384))
        << "the drive reads another file than the one it had";
    EXPECT_EQ(ReadFile(image), newer);
    Dialogs.Messages.clear();
    Unload(1);
    std::filesystem::remove(image);
  }
}

#ifdef __linux__
// A file whose mode lets its owner write but which cannot be written all the same: made immutable
// (chattr +i, where the file system has it), or on a read-only mount. Both need root; a case
// that cannot be made is skipped.
class TUnwritableFile {
 public:
  enum class TWay { Immutable, ReadOnlyMount };
  TUnwritableFile(TWay way, const TTempDir& dir, const Bytes& contents) : Way(way) {
    if (way == TWay::Immutable) {
      File = dir.File("immutable.dsk", contents);
      const int fd = ::open(File.c_str(), O_RDONLY | O_CLOEXEC);
      int flags = 0;
      if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags |= FS_IMMUTABLE_FL;
        Made = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
      }
      Why = Made ? "" : std::string("cannot make a file immutable: ") + std::strerror(errno);
      if (fd >= 0)
        ::close(fd);
      return;
    }
    std::filesystem::create_directories(dir.Path() / "rw");
    std::filesystem::create_directories(dir.Path() / "ro");
    dir.File("rw/mounted.dsk", contents);
    Mount = dir.Path() / "ro";
    if (::mount((dir.Path() / "rw").c_str(), Mount.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      Why = std::string("cannot bind-mount a folder: ") + std::strerror(errno);
      Mount.clear();
      return;
    }
    Made = ::mount(nullptr, Mount.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    Why = Made ? "" : std::string("cannot make a mount read-only: ") + std::strerror(errno);
    File = Mount / "mounted.dsk";
  }
  ~TUnwritableFile() {
    if (Way == TWay::Immutable && Made) {
      const int fd = ::open(File.c_str(), O_RDONLY | O_CLOEXEC);
      int flags = 0;
      if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      if (fd >= 0)
        ::close(fd);
    }
    if (!Mount.empty())
      ::umount2(Mount.c_str(), MNT_DETACH);
  }
  TWay Way;
  std::filesystem::path File, Mount;
  bool Made = false;
  std::string Why;
};

// Such a file gets the offer to load it write-protected, as a file marked read-only does, not
// "Cannot open file": its mode's write bits say nothing of whether it can be written.
TEST_F(DriveMenu, AFileThatCannotBeOpenedForWritingWhateverItsModeIsOfferedWriteProtected) {
  TMainForm& form = OpenWithBoard();
  const Bytes contents = Pattern(35 * 4384, 8);
  int made = 0;
  for (const auto way : {TUnwritableFile::TWay::Immutable, TUnwritableFile::TWay::ReadOnlyMount}) {
    const TUnwritableFile file(way, Images, contents);
    if (!file.Made) {
      std::cerr << "skipped: " << file.Why << "\n";
      continue;
    }
    ++made;
    SCOPED_TRACE(file.File.string());
    ASSERT_NE(
        std::filesystem::status(file.File).permissions() & std::filesystem::perms::owner_write,
        std::filesystem::perms::none)
        << "the mode lets its owner write";
    Dialogs.Questions.clear();
    Dialogs.Messages.clear();
    Dialogs.Replies.push_back(true);
    Load(2, file.File);
    ASSERT_EQ(Dialogs.Questions.size(), 1u)
        << "no offer; a box said: "
        << (Dialogs.Messages.empty() ? std::string() : Dialogs.Messages[0].Detail.toStdString());
    EXPECT_EQ(Dialogs.Questions[0].Text, "The file is read-only: load it write-protected?");
    ASSERT_TRUE(form.DriveTable().IsMounted(2));
    EXPECT_TRUE(form.DriveTable().IsWriteProtected(2));
    EXPECT_EQ(BoardWrite(2, 1, Pattern(4384, 3)).WritStatus, wsRefused);
    EXPECT_EQ(ReadFile(file.File), contents);
    Unload(2);
    ASSERT_TRUE(Choose(2, "Write-protect"));  // taken off again for the next case
  }
  if (made == 0)
    GTEST_SKIP() << "no file could be made unwritable (only root can)";
}
#endif

TEST_F(DriveMenu, OpenTheImagesFolderShowsTheFolderOrSaysThereIsNoFileManager) {
  Open();
  const std::filesystem::path folder = Images.Path() / "sub";
  std::filesystem::create_directory(folder);
  Load(1, Images.SizedFile("sub/x.dsk", 1000));
  ASSERT_TRUE(Choose(1, "Open the image's folder"));
  EXPECT_EQ(Dialogs.FoldersShown, std::vector<QString>{Q(folder)});
  EXPECT_TRUE(Dialogs.Messages.empty());

  Dialogs.HasFileManager = false;
  ASSERT_TRUE(Choose(1, "Open the image's folder"));
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Text, "Cannot show the folder " + Q(folder) + ".");
}

using RememberedImages = DriveMenu;

// What the drives held at the close is loaded again at the next start, each with its protection;
// an image deleted since is said in the foot and skipped, with no box; the four values are
// written as they would be without the drives'.
TEST_F(RememberedImages, ImagesComeBackAfterARestartAndAGoneOneIsSaidAndSkipped) {
  OpenWithBoard();
  const auto kept = Images.File("kept.dsk", Pattern(77 * 4384, 1));
  const auto master = Images.File("master.dsk", Pattern(35 * 4384, 2));
  const auto doomed = Images.File("doomed.dsk", Pattern(35 * 4384, 3));
  Load(0, kept);
  Load(1, master);
  ASSERT_TRUE(Choose(1, "Write-protect"));
  Load(2, doomed);
  ASSERT_TRUE(Choose(3, "Write-protect"));  // an empty drive, protected
  Form->close();

  // The four values read back exactly as a store with nothing else in it holds them.
  QSettings written(QSettings::NativeFormat, QSettings::UserScope, "Kestrova", "Vorlane_Server");
  const QString file = written.fileName();
  QFile stored(file);
  ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
  const QByteArray withDrives = stored.readAll();
  stored.close();
  const TSettings four = LoadSettings();
  const auto alone = std::make_unique<QTemporaryDir>();
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, alone->path());
  QString reason;
  ASSERT_TRUE(SaveSettings(four.ComName, four.BaudIndex, four.FormTop, four.FormLeft, reason))
      << reason.toStdString();
  QFile bare(alone->path() + "/Kestrova/Vorlane_Server.conf");
  ASSERT_TRUE(bare.open(QIODevice::ReadOnly));
  for (const QByteArray& line : bare.readAll().split('\n'))
    if (!line.isEmpty() && !line.startsWith('['))
      EXPECT_TRUE(withDrives.split('\n').contains(line)) << line.toStdString();
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, ConfigRoot->path());
  const std::vector<TRememberedDrive> drives = LoadRememberedDrives(4);
  EXPECT_EQ(drives, (std::vector<TRememberedDrive>{
                        {Q(kept), false}, {Q(master), true}, {Q(doomed), false}, {{}, true}}));

  std::filesystem::remove(doomed);
  Form.reset();
  TMainForm& again = Open();
  ASSERT_TRUE(PortOpen(again));
  EXPECT_EQ(again.DriveTable().MountedMask(), 0x0003u);
  EXPECT_EQ(Find<QLineEdit>("txtFile", 0)->text(), Q(kept));
  EXPECT_EQ(Find<QLineEdit>("txtFile", 1)->text(), Q(master));
  EXPECT_EQ(Find<TGauge>("trkGraph", 0)->Maximum(), 76);
  EXPECT_FALSE(Protected(0));
  EXPECT_TRUE(Protected(1));
  EXPECT_TRUE(again.DriveTable().IsWriteProtected(1));
  EXPECT_FALSE(Protected(2));
  EXPECT_TRUE(Protected(3));
  EXPECT_TRUE(Find<QPushButton>("btnLoad", 2)->isEnabled());
  EXPECT_TRUE(StatusText().contains("Disk 2: doomed.dsk is gone; not loaded."))
      << StatusText().toStdString();
  EXPECT_TRUE(Dialogs.Messages.empty()) << "a box at start-up";
  EXPECT_EQ(BoardStat(0, true, 3), 0x0003u);
  EXPECT_EQ(BoardWrite(1, 2, Pattern(4384, 4)).WritStatus, wsRefused);

  // Not back at this start, but maybe at the next (a USB stick plugged in meanwhile): it stays
  // remembered, until the drive is given another image.
  Form->close();
  EXPECT_EQ(LoadRememberedDrives(4)[2], (TRememberedDrive{Q(doomed), false}));
  Form.reset();
  Images.File("doomed.dsk", Pattern(35 * 4384, 3));
  Open();
  EXPECT_EQ(Find<QLineEdit>("txtFile", 2)->text(), Q(doomed));
  EXPECT_EQ(Form->DriveTable().MountedMask(), 0x0007u);
  Form->close();
  Form.reset();
  std::filesystem::remove(doomed);
  Open();
  EXPECT_TRUE(StatusText().contains("Disk 2: doomed.dsk is gone; not loaded."));

  // Loading the drive again ends the note, and what it remembers.
  Load(2, kept);
  EXPECT_FALSE(StatusText().contains("doomed")) << StatusText().toStdString();
  Form->close();
  EXPECT_EQ(LoadRememberedDrives(4)[2], (TRememberedDrive{Q(kept), false}));
}

// Values written by hand that are no path or no boolean are ignored with the default, and so is
// an image the drive can no longer open for what it was.
TEST_F(RememberedImages, ValuesThatAreNoPathOrNoBooleanGiveTheDefault) {
  const auto image = Images.SizedFile("good.dsk", 35 * 4384);
  {
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Kestrova", "Vorlane_Server");
    store.beginGroup("Vorlane_Server");
    store.setValue("Disk0Image", "relative/path.dsk");
    store.setValue("Disk0WriteProtect", "yes");
    store.setValue("Disk1Image", "");
    store.setValue("Disk1WriteProtect", "2");
    store.setValue("Disk2Image", Q(image) + QChar(u'\n') + "x");
    store.setValue("Disk2WriteProtect", "true");
    store.setValue("Disk3Image", Q(image));
    store.setValue("Disk3WriteProtect", " 0 ");
  }
  TMainForm& form = Open();
  EXPECT_EQ(form.DriveTable().MountedMask(), 0x0008u);
  EXPECT_EQ(Find<QLineEdit>("txtFile", 3)->text(), Q(image));
  for (int drive : {0, 1, 3})
    EXPECT_FALSE(Protected(drive)) << drive;
  EXPECT_TRUE(Protected(2));
  EXPECT_TRUE(Dialogs.Messages.empty());
}

// Values that name something other than an image file (a FIFO, a folder, a device, a link to a
// FIFO) load nothing, never wait on what they name, and are said in the foot, with no box; the
// same image remembered for two drives comes back in both, each with its own protection.
TEST_F(RememberedImages, ValuesNamingNoImageFileAreSaidAndTheSameImageComesBackInTwoDrives) {
  const auto fifo = Images.Path() / "pipe.dsk";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto toFifo = Images.Path() / "link.dsk";
  std::filesystem::create_symlink(fifo, toFifo);
  const auto shared = Images.File("shared.dsk", Pattern(35 * 4384, 6));
  struct Case {
    std::vector<QString> images;
    std::vector<QString> notes;
  };
  const Case cases[] = {
      {{Q(fifo), Q(Images.Path()), "/dev/null", Q(toFifo)},
       {"Disk 0: pipe.dsk cannot be opened (Not a disk image file); not loaded.",
        "Disk 1: " + Q(Images.Path().filename()) +
            " cannot be opened (Is a directory); not loaded.",
        "Disk 2: null cannot be opened (Not a disk image file); not loaded.",
        "Disk 3: link.dsk cannot be opened (Not a disk image file); not loaded."}},
      {{Q(shared), Q(shared), {}, {}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.images[0].toStdString());
    UseFreshConfigRoot();
    {
      QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Kestrova", "Vorlane_Server");
      store.beginGroup("Vorlane_Server");
      for (int drive = 0; drive < 4; ++drive) {
        if (!c.images[drive].isEmpty())
          store.setValue(QStringLiteral("Disk%1Image").arg(drive), c.images[drive]);
        store.setValue(QStringLiteral("Disk%1WriteProtect").arg(drive), drive == 1 ? "1" : "0");
      }
    }
    TMainForm& form = Open();
    for (const QString& note : c.notes)
      EXPECT_TRUE(StatusText().contains(note)) << StatusText().toStdString();
    EXPECT_TRUE(Dialogs.Messages.empty()) << "a box at start-up";
    if (c.notes.empty()) {
      EXPECT_EQ(form.DriveTable().MountedMask(), 0x0003u);
      EXPECT_FALSE(form.DriveTable().IsWriteProtected(0));
      EXPECT_TRUE(form.DriveTable().IsWriteProtected(1));
      EXPECT_FALSE(Protected(0));
      EXPECT_TRUE(Protected(1));
      EXPECT_EQ(DescriptorsOpenOn(shared), 2);
    } else {
      EXPECT_EQ(form.DriveTable().MountedMask(), 0u);
      EXPECT_FALSE(StatusText().contains("gone")) << StatusText().toStdString();
    }
    Form.reset();
  }
}

}  // namespace
}  // namespace vorlane::test
