// What a drive's panel and menu say is what the drive is: read from the drives' owner, whoever
// changed the drive and while a change waits for a track write; and where the file dialogs start.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <filesystem>

#include "gauge.h"
#include "window_fixture.h"

namespace vorlane::test {
namespace {

class DriveFacts : public WindowTest {
 protected:
  // The lock mark on the drive's file box, as the operator sees it.
  bool LockShown(int drive) const {
    return Find<QLineEdit>("txtFile", drive)->actions().contains(Find<QAction>("actLock", drive));
  }
  QMenu* RightClickPanel(int drive) {
    RightClickAt(Find<QWidget>("bvlDisk", drive), QPoint(440, 95));
    EXPECT_TRUE(WaitFor([] { return OpenMenu() != nullptr; })) << "no menu opened";
    return OpenMenu();
  }
  const QAction* Entry(const QMenu* menu, const QString& text) const {
    for (const QAction* action : menu->actions())
      if (MenuText(action) == text)
        return action;
    ADD_FAILURE() << "no entry " << text.toStdString();
    return nullptr;
  }
  // Ends the track write the board began: its block, and the "WSTA" it gets.
  void FinishWrite() {
    const std::optional<TFrame> status = AsBoard([&] {
      Board->Send(test::Block(Pattern(MaxTrackLen, 3)));
      return Board->ReceiveFrame(5000, nullptr);
    });
    ASSERT_TRUE(status);
    EXPECT_EQ(status->Param1, wsOK);
  }
};

// A change of protection asked for while a track write to another drive awaits its block is made
// once that write is over. Until then the lock, the menu's mark and the drive's own word say the
// protection the drive is served with, not the one asked for; then all of them say the new one,
// and the board meets it.
TEST_F(DriveFacts, TheProtectionShownWhileAChangeWaitsIsTheOneTheDriveIsServedWith) {
  TMainForm& form = OpenWithBoard();
  Load(0, Images.File("busy.dsk", Pattern(3 * MaxTrackLen, 1)));
  const Bytes contents = Pattern(3 * MaxTrackLen, 2);
  const auto image = Images.File("changed.dsk", contents);
  Load(1, image);
  for (const bool wanted : {true, false}) {
    SCOPED_TRACE(wanted ? "putting protection on" : "taking it off");
    AsBoard([&] { test::AnnounceWrite(*Board, 0, 1); });
    ASSERT_TRUE(form.Server().WritePending());
    ASSERT_NE(RightClickPanel(1), nullptr);
    ASSERT_TRUE(ChooseInMenu("Write-protect"));
    ASSERT_TRUE(form.DriveMounts().Changing(1)) << "the change did not wait for the write";

    EXPECT_EQ(form.DriveTable().IsWriteProtected(1), !wanted);
    EXPECT_EQ(LockShown(1), !wanted) << "the lock says what the drive is not served with";
    EXPECT_EQ(form.WriteProtected(1), !wanted);
    QMenu* menu = RightClickPanel(1);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Entry(menu, "Write-protect")->isChecked(), !wanted);
    EXPECT_FALSE(Entry(menu, "Write-protect")->isEnabled()) << "a second change while one waits";
    EXPECT_FALSE(Entry(menu, "Unload")->isEnabled());
    DismissMenu();
    EXPECT_EQ(Find<QLineEdit>("txtFile", 1)->text(), Q(image));
    EXPECT_FALSE(Find<QPushButton>("btnUnload", 1)->isEnabled());

    FinishWrite();
    ASSERT_TRUE(WaitFor([&] { return !form.DriveMounts().Changing(1); }));
    EXPECT_EQ(form.DriveTable().IsWriteProtected(1), wanted);
    EXPECT_EQ(LockShown(1), wanted);
    EXPECT_EQ(form.WriteProtected(1), wanted);
    EXPECT_TRUE(Find<QPushButton>("btnUnload", 1)->isEnabled());
    const TWriteResult write = AsBoard([&] { return Board->Write(1, 2, Pattern(MaxTrackLen, 9)); });
    EXPECT_EQ(write.WritStatus, wanted ? wsRefused : wsOK);
  }
  EXPECT_TRUE(Dialogs.Messages.empty());
}

// A drive changed another way than through the window (the web page, a tool) shows so on its
// panel, and the window's buttons and menu then act on what it holds.
TEST_F(DriveFacts, APanelShowsADriveChangedByAnotherWayIn) {
  TMainForm& form = OpenWithBoard();
  const auto image = Images.SizedFile("from-page.dsk", 35 * MaxTrackLen);
  std::string reason;
  TMountedImage what{image.string(), std::nullopt, true, TMountOrigin::Page, {}};
  form.DriveMounts().Change(2, TImageFile::Open(image.string(), reason, TImageAccess::ReadOnly),
                            what);
  ASSERT_TRUE(form.DriveTable().IsMounted(2)) << reason;
  EXPECT_EQ(Find<QLineEdit>("txtFile", 2)->text(), Q(image));
  EXPECT_FALSE(Find<QPushButton>("btnLoad", 2)->isEnabled());
  EXPECT_TRUE(Find<QPushButton>("btnUnload", 2)->isEnabled());
  EXPECT_EQ(Find<TGauge>("trkGraph", 2)->Maximum(), 34);
  EXPECT_TRUE(LockShown(2));
  QMenu* menu = RightClickPanel(2);
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(Entry(menu, "Open the image's folder")->isEnabled());
  EXPECT_FALSE(Entry(menu, "New blank image\u2026")->isEnabled());
  DismissMenu();
  EXPECT_EQ(BoardStat(2, true, 7), 0x0004u);
  EXPECT_EQ(Find<QLineEdit>("txtTrack", 2)->text(), " 7");

  // Emptied by the page: the panel is empty, with nothing of the board's last visit.
  TMountedImage by;
  by.Origin = TMountOrigin::Page;
  form.DriveMounts().Change(2, nullptr, by);
  EXPECT_EQ(Find<QLineEdit>("txtFile", 2)->text(), "");
  EXPECT_EQ(Find<QLineEdit>("txtTrack", 2)->text(), "");
  EXPECT_TRUE(Find<QPushButton>("btnLoad", 2)->isEnabled());
  EXPECT_FALSE(Find<QPushButton>("btnUnload", 2)->isEnabled());
  EXPECT_TRUE(LockShown(2)) << "the next image gets the protection the last one had";

  // Loaded by the page again while a write waits: the panel says what is on its way in and
  // takes no click until it is in; the window's Load meanwhile opens nothing.
  Load(0, Images.SizedFile("zero.dsk", 3 * MaxTrackLen));
  AsBoard([&] { test::AnnounceWrite(*Board, 0, 0); });
  ASSERT_TRUE(form.Server().WritePending());
  form.DriveMounts().Change(2, TImageFile::Open(image.string(), reason, TImageAccess::ReadOnly),
                            what);
  ASSERT_TRUE(form.DriveMounts().Changing(2));
  EXPECT_EQ(Find<QLineEdit>("txtFile", 2)->text(), Q(image));
  EXPECT_FALSE(Find<QPushButton>("btnLoad", 2)->isEnabled());
  EXPECT_FALSE(Find<QPushButton>("btnUnload", 2)->isEnabled());
  const std::size_t asked = Dialogs.Requests.size();
  ClickAt(Find<QPushButton>("btnLoad", 2));
  EXPECT_EQ(Dialogs.Requests.size(), asked);
  FinishWrite();
  ASSERT_TRUE(WaitFor([&] { return form.DriveTable().IsMounted(2); }));
  EXPECT_TRUE(Find<QPushButton>("btnUnload", 2)->isEnabled());
  Unload(2);
  EXPECT_FALSE(form.DriveTable().IsMounted(2));
}

// The Open and save dialogs start in the folder of the drive's image, else of the image last
// chosen, else the user's home; never in the folder the program was started from, and not in a
// folder that is gone.
TEST_F(DriveFacts, FileDialogsStartInTheDrivesFolderElseTheLastChosenElseHome) {
  const std::filesystem::path started = Images.Path() / "started-here";
  const std::filesystem::path a = Images.Path() / "a", b = Images.Path() / "b";
  for (const auto& folder : {started, a, b})
    std::filesystem::create_directory(folder);
  const QString wasCurrent = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(Q(started)));
  const QString home = QDir::toNativeSeparators(QDir::homePath());
  ASSERT_NE(home, Q(started));
  Open();
  auto lastFolder = [&] { return Dialogs.Requests.back().Folder; };

  ClickAt(Find<QPushButton>("btnLoad", 0));  // cancelled
  EXPECT_EQ(lastFolder(), home) << "nothing chosen yet";
  ASSERT_TRUE(RightClickPanel(0) != nullptr && ChooseInMenu("New blank image\u2026"));
  ASSERT_EQ(Dialogs.SaveRequests.size(), 1u);
  EXPECT_EQ(Dialogs.SaveRequests.back().Folder, home);

  Load(0, Images.SizedFile("a/zero.dsk", 1000));
  Unload(0);
  ClickAt(Find<QPushButton>("btnLoad", 1));
  EXPECT_EQ(lastFolder(), Q(a)) << "drive 1 held nothing: where the last image was chosen";
  Load(1, Images.SizedFile("b/one.dsk", 1000));
  Unload(1);
  ClickAt(Find<QPushButton>("btnLoad", 0));
  EXPECT_EQ(lastFolder(), Q(a)) << "drive 0's own image's folder";
  ClickAt(Find<QPushButton>("btnLoad", 1));
  EXPECT_EQ(lastFolder(), Q(b));
  ASSERT_TRUE(RightClickPanel(1) != nullptr && ChooseInMenu("New blank image\u2026"));
  EXPECT_EQ(Dialogs.SaveRequests.back().Folder, Q(b));

  std::filesystem::remove_all(a);
  ClickAt(Find<QPushButton>("btnLoad", 0));
  EXPECT_EQ(lastFolder(), Q(b)) << "drive 0's folder is gone";
  std::filesystem::remove_all(b);
  ClickAt(Find<QPushButton>("btnLoad", 0));
  EXPECT_EQ(lastFolder(), home);
  ASSERT_TRUE(QDir::setCurrent(wasCurrent));
}

// The real dialog opens where it was asked to, not where the program was started.
TEST_F(DriveFacts, TheRealOpenDialogOpensInTheFolderAskedFor) {
  const std::filesystem::path started = Images.Path() / "started-here";
  std::filesystem::create_directory(started);
  const QString wasCurrent = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(Q(started)));
  TQtFormDialogs dialogs;
  Open(&dialogs);
  QString folder;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      folder = dialog->directory().absolutePath();
      dialog->reject();
    }
  });
  watch.start(5);
  ClickAt(Find<QPushButton>("btnLoad", 0));
  watch.stop();
  EXPECT_EQ(QDir(folder).canonicalPath(), QDir(QDir::homePath()).canonicalPath());
  ASSERT_TRUE(QDir::setCurrent(wasCurrent));
}

}  // namespace
}  // namespace vorlane::test
