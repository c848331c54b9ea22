// What the window remembers, as its close writes it: one write of the store, holding the four
// values and the drives' together, and nothing of it when the store refuses that write.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSettings>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "remembered_drives.h"
#include "settings_store.h"
#include "window_fixture.h"

namespace vorlane::test {
namespace {

using WindowState = WindowTest;

// Counts the times a file of `folder` named `name` is put in place whole by a rename, as the store
// writes its file: anew beside the old one, never into it.
class TWriteCounter {
 public:
  TWriteCounter(const QString& folder, const QString& name) : Name(name.toStdString()) {
    Fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (Fd >= 0)
      Watch = ::inotify_add_watch(Fd, QFile::encodeName(folder).constData(), IN_MOVED_TO);
  }
  ~TWriteCounter() {
    if (Fd >= 0)
      ::close(Fd);
  }
  bool Watching() const { return Fd >= 0 && Watch >= 0; }
  int Renamed = 0;
  // Counts the events so far.
  void Take() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(Fd, buffer, sizeof buffer);
      if (got <= 0)
        return;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && Name == event->name)
          ++Renamed;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  std::string Name;
  int Fd = -1;
  int Watch = -1;
};

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

TEST_F(WindowState, TheCloseWritesTheStoreOnceWithBothKindsOfValue) {
  TMainForm& form = OpenWithBoard();
  const auto image = Images.SizedFile("kept.dsk", 35 * MaxTrackLen);
  Load(2, image);
  ChooseInList(Find<QComboBox>("baudRates"), "38.4K");
  const QString folder = ConfigRoot->path() + "/Kestrova";
  TWriteCounter counter(folder, "Vorlane_Server.conf");
  ASSERT_TRUE(counter.Watching()) << std::strerror(errno);

  form.close();
  counter.Take();
  EXPECT_EQ(counter.Renamed, 1) << "the store written more than once";
  const TSettings four = LoadSettings();
  EXPECT_EQ(four.ComName, Q(PortLink()));
  EXPECT_EQ(four.BaudIndex, 4);
  EXPECT_EQ(LoadRememberedDrives(4)[2], (TRememberedDrive{Q(image), false}));
  EXPECT_TRUE(Dialogs.Messages.empty());
}

// A store that takes no write (a full disk; a file-size limit stands for it) keeps the file the
// last close wrote as it was, the four values and the drives' alike: no new port or speed beside
// the old drives, also where there is room for the four values alone. The box says so as it
// always has, once the images are closed.
TEST_F(WindowState, AStoreThatRefusesTheCloseKeepsTheLastFileWhole) {
  struct Case {
    const char* what;
    qint64 room;  // beyond the size of the last close's file
  };
  const Case cases[] = {{"no room at all", -1}, {"room for the four values alone", 16}};
  const std::filesystem::path deep = Images.Path() / std::string(200, 'd');
  std::filesystem::create_directory(deep);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseFreshConfigRoot();
    StoreSettings("ttyVorlaneMissing", 1, 200, 200);
    Open();
    Load(0, Images.SizedFile("before.dsk", 35 * MaxTrackLen));
    Form->close();
    Form.reset();
    const QString file = ConfigRoot->path() + "/Kestrova/Vorlane_Server.conf";
    const QByteArray before = ReadAll(file);
    ASSERT_TRUE(before.contains("Disk0Image=")) << before.toStdString();

    TMainForm& form = Open();
    ASSERT_TRUE(form.DriveTable().IsMounted(0));
    Unload(0);
    // A long path: what the drives hold now takes more room than they did.
    const auto later = deep / "later.dsk";
    Images.SizedFile(later.lexically_relative(Images.Path()).string(), 35 * MaxTrackLen);
    Load(3, later);
    ASSERT_TRUE(form.DriveTable().IsMounted(3));
    ChooseInList(Find<QComboBox>("baudRates"), "9.6K");
    Dialogs.Messages.clear();
    int descriptorsAtBox = -1;
    Dialogs.WhileOpen = [&] { descriptorsAtBox = DescriptorsOpenOn(later); };
    {
      TFileSizeLimit limit(c.room < 0 ? 8 : static_cast<std::uint64_t>(before.size() + c.room));
      form.close();
    }
    Dialogs.WhileOpen = nullptr;
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Dialogs.Messages[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(Dialogs.Messages[0].Text, "Failed to set data for 'ComName'.");
    EXPECT_EQ(descriptorsAtBox, 0);
    EXPECT_EQ(ReadAll(file), before) << "the refused close changed the file";
    EXPECT_EQ(QDir(ConfigRoot->path() + "/Kestrova").entryList(QDir::Files),
              QStringList{"Vorlane_Server.conf"})
        << "a part of a new file was left beside the old one";
    Form.reset();
  }
}

}  // namespace
}  // namespace vorlane::test
