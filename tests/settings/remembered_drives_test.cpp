/*
 * Saves and loads lists of drive images with their write protection through real settings files in
 * a temporary folder, and reads those files raw to see what reached the disk. The drives share a
 * file and section with the port, speed and window position, so the tests also check that those
 * values come through unharmed. SetUp has to run first: it creates the folder that SettingsFile
 * builds its path from and points QSettings at it.
 */
#include "remembered_drives.h"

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

// Every test gets an empty configuration folder of its own, as the store's own tests do.
class RememberedDrives : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(Root->isValid());
    // Both formats are redirected, so the store lands in the temporary folder whichever of the two
    // it opens.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Root->path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Root->path());
  }
  QString SettingsFile() const { return Root->path() + "/Kestrova/Vorlane_Server.conf"; }
  // Makes the folder first, since QFile creates no directories. A failed ASSERT leaves only this
  // helper, and the calling test carries on.
  void WriteRaw(const QByteArray& contents) const {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(SettingsFile()).absolutePath()));
    QFile file(SettingsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(contents), contents.size());
  }
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
  QByteArray ReadRaw() const {
    QFile file(SettingsFile());
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
  }
  std::unique_ptr<QTemporaryDir> Root;
};

using TDrives = std::vector<TRememberedDrive>;

TEST_F(RememberedDrives, SavedDrivesLoadBackBesideTheFourValuesWhichStayAsTheyWere) {
  QString reason;
  ASSERT_TRUE(SaveSettings("COM3", 2, -8, 150, reason)) << reason.toStdString();
  const QByteArray four = ReadRaw();
  // The third drive is protected but has no image: the two values are kept independently of each
  // other.
  const TDrives drives{
      {"/images/with space/a.dsk", false},
      {QString::fromUtf8("/images/d\u00e9j\u00e0 vu/\u30c7\u30a3\u30b9\u30af.dsk"), true},
      {{}, true},
      {"/b.dsk", false}};
  ASSERT_TRUE(SaveRememberedDrives(drives, reason)) << reason.toStdString();
  EXPECT_EQ(LoadRememberedDrives(4), drives);
  // Asked for fewer, the first ones; for more, the rest empty.
  EXPECT_EQ(LoadRememberedDrives(2), TDrives(drives.begin(), drives.begin() + 2));
  EXPECT_EQ(LoadRememberedDrives(5).back(), TRememberedDrive{});

  // Every line of the four values is in the file as it was before.
  const QByteArray now = ReadRaw();
  // Compared line by line, so the drives' values may stand anywhere among the four.
  for (const QByteArray& line : four.split('\n'))
    EXPECT_TRUE(now.split('\n').contains(line)) << line.toStdString();
  const TSettings settings = LoadSettings();
  EXPECT_EQ(settings.ComName, "COM3");
  EXPECT_EQ(settings.BaudIndex, 2);
  EXPECT_EQ(settings.FormTop, -8);
  EXPECT_EQ(settings.FormLeft, 150);

  // A drive emptied since leaves no image behind; its protection is still kept, as text.
  ASSERT_TRUE(SaveRememberedDrives({{{}, false}, drives[1], drives[2], drives[3]}, reason))
      << reason.toStdString();
  // The image's key is removed, not written empty, while the protection is written even when
  // false.
  EXPECT_FALSE(ReadRaw().contains("Disk0Image"));
  EXPECT_TRUE(ReadRaw().contains("Disk0WriteProtect=0"));
  EXPECT_TRUE(ReadRaw().contains("Disk1WriteProtect=1"));
  EXPECT_EQ(LoadRememberedDrives(4)[0], TRememberedDrive{});
}

// Written by hand, a value that is no absolute path or no boolean gives the default; the other
// drives keep theirs.
TEST_F(RememberedDrives, ValuesThatAreNoPathOrNoBooleanGiveTheDefault) {
  struct Case {
    const char* what;
    QByteArray values;
    TRememberedDrive expected;
  };
  // Backslashes are doubled for C++, so the file holds \t and \0, which QSettings decodes to a tab
  // and a NUL before the path is judged.
  const Case cases[] = {
      {"none", "", {}},
      {"a path and true", "Disk0Image=/x/y.dsk\nDisk0WriteProtect=true\n", {"/x/y.dsk", true}},
      {"a relative path", "Disk0Image=y.dsk\nDisk0WriteProtect=1\n", {{}, true}},
      {"an empty path", "Disk0Image=\nDisk0WriteProtect=0\n", {}},
      {"a path with a control character", "Disk0Image=/x/\\ty.dsk\n", {}},
      {"a path with a NUL", "Disk0Image=/x/\\0y.dsk\n", {}},
      {"a number as protection", "Disk0Image=/x.dsk\nDisk0WriteProtect=2\n", {"/x.dsk", false}},
      {"a word as protection", "Disk0WriteProtect=yes\n", {}},
      {"hexadecimal as protection", "Disk0WriteProtect=0x1\n", {}},
      {"upper case", "Disk0WriteProtect=TRUE\n", {{}, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case's lines sit between two good values, so each fragment ends its own last line; both
    // neighbours must still load.
    WriteRaw("[Vorlane_Server]\nComName=COM2\n" + c.values + "Disk1Image=/other.dsk\n");
    const TDrives drives = LoadRememberedDrives(2);
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0], c.expected);
    EXPECT_EQ(drives[1], (TRememberedDrive{"/other.dsk", false}));
    EXPECT_EQ(LoadSettings().ComName, "COM2");
  }
}

TEST_F(RememberedDrives, AStoreThatRefusesTheValuesNamesTheFirstAndKeepsTheOldFile) {
  const QByteArray before = "[Vorlane_Server]\nComName=COM2\nDisk0Image=/old.dsk\n";
  WriteRaw(before);
  QString reason;
  {
    // Eight bytes are fewer than the section header alone needs, so the write has to fail. The
    // block ends the limit before the file is read again.
    test::TFileSizeLimit limit(8);
    EXPECT_FALSE(SaveRememberedDrives({{"/new.dsk", true}}, reason));
  }
  EXPECT_EQ(reason, "Failed to set data for 'Disk0Image'");
  EXPECT_EQ(ReadRaw(), before);
}

}  // namespace
}  // namespace vorlane
