// Where the file dialogs start, with real folders: the drive's image's, else the last image's,
// else the user's home; a folder that is gone, or a path that is not absolute, is passed over.
#include "dialog_folder.h"

#include <QDir>

#include <gtest/gtest.h>

#include "core_support.h"
#include "qstring_print.h"

namespace vorlane::test {
namespace {

QString Q(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

TEST(DialogFolder, TheDrivesFolderElseTheLastChosenElseHome) {
  TTempDir dir;
  const std::filesystem::path a = dir.Path() / "a", b = dir.Path() / "b";
  std::filesystem::create_directory(a);
  std::filesystem::create_directory(b);
  const TTempDir home;
  const QByteArray wasHome = qgetenv("HOME");
  qputenv("HOME", home.Path().string().c_str());
  struct Case {
    const char* what;
    QString driveImage, lastChosen;
    QString folder;
  };
  const Case cases[] = {
      {"both", Q(a / "x.dsk"), Q(b / "y.dsk"), Q(a)},
      {"the drive's image need not be there, only its folder", Q(a / "gone.dsk"), {}, Q(a)},
      {"no drive image", {}, Q(b / "y.dsk"), Q(b)},
      {"the drive's folder gone", Q(dir.Path() / "gone" / "x.dsk"), Q(b / "y.dsk"), Q(b)},
      {"both folders gone", Q(dir.Path() / "gone" / "x.dsk"), Q(dir.Path() / "no" / "y.dsk"),
       Q(home.Path())},
      {"nothing", {}, {}, Q(home.Path())},
      // Relative to the folder the program was started in, which is no folder of images.
      {"relative paths", "x.dsk", "sub/y.dsk", Q(home.Path())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DialogFolder(c.driveImage, c.lastChosen), QDir::toNativeSeparators(c.folder));
  }
  EXPECT_EQ(UsersFolder(), Q(home.Path()));
  qputenv("HOME", wasHome);
}

}  // namespace
}  // namespace vorlane::test
