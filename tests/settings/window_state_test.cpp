// Both kinds of remembered value, read in one go and written as one write that lands whole or
// not at all.
#include "window_state.h"

#include <cstdint>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "core_support.h"
#include "settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

namespace vorlane {
namespace {

class WindowState : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(Root->isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Root->path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Root->path());
  }
  QString SettingsFile() const { return Root->path() + "/Kestrova/Vorlane_Server.conf"; }
  void WriteRaw(const QByteArray& contents) const {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(SettingsFile()).absolutePath()));
    QFile file(SettingsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(contents), contents.size());
  }
  QByteArray ReadRaw() const {
    QFile file(SettingsFile());
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
  }
  std::unique_ptr<QTemporaryDir> Root;
};

using TDrives = std::vector<TRememberedDrive>;

TEST_F(WindowState, ReadsWhatEachKindsOwnLoadReadsAndTheDefaultsWhereNothingIs) {
  const TWindowState none = LoadWindowState(4);
  EXPECT_EQ(none.ComName, "COM1");
  EXPECT_EQ(none.BaudIndex, 0);
  EXPECT_EQ(none.FormTop, 200);
  EXPECT_EQ(none.FormLeft, 200);
  EXPECT_EQ(none.Drives, TDrives(4));
  EXPECT_TRUE(QDir(Root->path()).isEmpty()) << "reading made a file";

  WriteRaw(
      "[Vorlane_Server]\nComName=/dev/ttyUSB1\nBaudIndex=$3\nFormTop=-8\nFormLeft=junk\n"
      "Disk0Image=/a.dsk\nDisk0WriteProtect=1\nDisk2Image=relative.dsk\nDisk3WriteProtect=true\n");
  const TWindowState state = LoadWindowState(4);
  const TSettings four = LoadSettings();
  EXPECT_EQ(state.ComName, four.ComName);
  EXPECT_EQ(state.BaudIndex, four.BaudIndex);
  EXPECT_EQ(state.FormTop, four.FormTop);
  EXPECT_EQ(state.FormLeft, four.FormLeft);
  EXPECT_EQ(state.Drives, LoadRememberedDrives(4));
  EXPECT_EQ(state.ComName, "/dev/ttyUSB1");
  EXPECT_EQ(state.BaudIndex, 3);
  EXPECT_EQ(state.FormLeft, 200);
  EXPECT_EQ(state.Drives, (TDrives{{"/a.dsk", true}, {}, {}, {{}, true}}));
}

TEST_F(WindowState, SavedStateLoadsBackAndWhatIsNotGivenStaysAsStored) {
  WriteRaw("[Vorlane_Server]\nComName=COM4\nBaudIndex=9\nDisk1Image=/old.dsk\n");
  const TDrives drives{{"/x/a.dsk", false}, {}, {{}, true}, {"/b.dsk", true}};
  QString reason;
  ASSERT_TRUE(SaveWindowState({QString(), std::nullopt, 40, -8, drives}, reason))
      << reason.toStdString();
  const TWindowState back = LoadWindowState(4);
  EXPECT_EQ(back.ComName, "COM4") << "no name given: the stored one stays";
  EXPECT_EQ(back.BaudIndex, 9) << "no speed given: the stored index stays";
  EXPECT_EQ(back.FormTop, 40);
  EXPECT_EQ(back.FormLeft, -8);
  EXPECT_EQ(back.Drives, drives) << "drive 1, emptied since, keeps no image";
  EXPECT_FALSE(ReadRaw().contains("old.dsk"));
}

// A store that takes no write, or only part of one (a full disk, a file-size limit standing for
// it), keeps the old file as it was, both kinds of value, and names the first value, as the four
// values' own save does; where there was no file, none is left. The disk takes part of a write
// without a word, and QSettings puts that part in place as if it were whole: it is taken back.
TEST_F(WindowState, AStoreThatRefusesTheWriteKeepsTheOldFileWhole) {
  const QByteArray old =
      "[Vorlane_Server]\nComName=COM2\nBaudIndex=1\nFormTop=5\nFormLeft=6\n"
      "Disk0Image=/old.dsk\nDisk0WriteProtect=1\n";
  const TDrives longer{{"/new/" + QString(300, u'n') + ".dsk", false}, {}};
  struct Case {
    const char* what;
    std::optional<QByteArray> before;  // none: no file yet
    QString comName;
    std::uint64_t limit;
    const char* message;
  };
  const Case cases[] = {
      {"no room", old, "COM7", 8, "Failed to set data for 'ComName'"},
      {"no room, no name", old, "", 8, "Failed to set data for 'BaudIndex'"},
      {"room for part of it", old, "COM7", static_cast<std::uint64_t>(old.size()) + 40,
       "Failed to set data for 'ComName'"},
      {"room for part of it, and no file before", std::nullopt, "COM7", 100,
       "Failed to set data for 'ComName'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder per case: the values the refused write left pending in QSettings' cache of the
    // file must not ride along into the next case.
    SetUp();
    if (c.before)
      WriteRaw(*c.before);
    else
      ASSERT_TRUE(QDir().mkpath(QFileInfo(SettingsFile()).absolutePath()));
    QString reason;
    {
      test::TFileSizeLimit limit(c.limit);
      EXPECT_FALSE(SaveWindowState({c.comName, 3, 300, 400, longer}, reason));
    }
    EXPECT_EQ(reason, c.message);
    if (c.before)
      EXPECT_EQ(ReadRaw(), *c.before);
    else
      EXPECT_FALSE(QFileInfo::exists(SettingsFile()))
          << "part of a file left: " << ReadRaw().size();
    const QStringList left = QDir(QFileInfo(SettingsFile()).absolutePath()).entryList(QDir::Files);
    EXPECT_EQ(left, c.before ? QStringList{"Vorlane_Server.conf"} : QStringList{})
        << "a part of a new file was left beside the old one";
  }
}

}  // namespace
}  // namespace vorlane
