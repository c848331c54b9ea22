// The image library on a real folder: what counts as an image, and what no name can reach.
#include "image_library.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core_support.h"

namespace vorlane {
namespace {

namespace fs = std::filesystem;

// Names are judged as bytes: UTF-8 letters pass, while control characters, DEL, a slash, a leading
// dot, an empty name and one of 256 bytes do not.
TEST(ImageLibraryName, OnlyOnePlainComponent) {
  const struct {
    std::string Name;
    bool Valid;
  } cases[] = {
      {"system.dsk", true}, {"disk 2 (copy).img", true},
      {"äöü.dsk", true},    {"", false},
      {".", false},         {"..", false},
      {".hidden", false},   {"../etc/passwd", false},
      {"a/b", false},       {"/etc/passwd", false},
      {"tab\there", false}, {"nl\n", false},
      {"del\x7f", false},   {std::string(256, 'a'), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TImageLibrary::ValidName(c.Name), c.Valid) << c.Name;
}

// The library folder holds one entry that counts as an image, a.dsk, among others that must not: a
// hidden file, two links, a folder and a FIFO. The file in "outside" is what a link or a path with
// ".." would reach if a check failed.
class ImageLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(Root.Path() / "lib");
    fs::create_directory(Root.Path() / "outside");
    Outside = Root.File("outside/secret.dsk", test::Pattern(4384));
    Lib = Root.Path() / "lib";
    Root.SizedFile("lib/a.dsk", 4384 * 35);
    Root.SizedFile("lib/.hidden.dsk", 4384);
    fs::create_symlink(Outside, Lib / "out.dsk");
    // This link leads to a proper image inside the library, and is still refused below: being a
    // link is what counts, not where it leads.
    fs::create_symlink(Lib / "a.dsk", Lib / "in.dsk");
    fs::create_directory(Lib / "folder");
    // A plain blocking open of a FIFO for reading waits for a writer, so code that opened it
    // without care would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((Lib / "fifo.dsk").c_str(), 0644), 0);
    std::string reason;
    Library = TImageLibrary::Open(Lib.string(), reason);
    ASSERT_TRUE(Library) << reason;
  }

  // Members are destroyed in reverse order, so the library goes before the folder it works in.
  test::TTempDir Root;
  fs::path Lib, Outside;
  std::unique_ptr<TImageLibrary> Library;
};

TEST_F(ImageLibraryTest, ListsRegularFilesOnly) {
  const auto images = Library->List();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].Name, "a.dsk");
  EXPECT_EQ(images[0].Size, 4384 * 35);
}

// BadName is for names that break the rule for names, whatever is on the disk: .hidden.dsk exists
// and still gets it. NotFound is for well-formed names with no regular file behind them.
TEST_F(ImageLibraryTest, OpensNothingButAnImage) {
  const struct {
    std::string Name;
    TLibraryResult Result;
  } cases[] = {
      {"a.dsk", TLibraryResult::Done},
      {"out.dsk", TLibraryResult::NotFound},
      {"in.dsk", TLibraryResult::NotFound},
      {"fifo.dsk", TLibraryResult::NotFound},
      {"folder", TLibraryResult::NotFound},
      {"missing", TLibraryResult::NotFound},
      {"../outside/secret.dsk", TLibraryResult::BadName},
      {Outside.string(), TLibraryResult::BadName},
      {".hidden.dsk", TLibraryResult::BadName},
  };
  for (const auto& c : cases) {
    TLibraryResult result;
    const TFd fd = Library->OpenImage(c.Name, result);
    EXPECT_EQ(result, c.Result) << c.Name;
    // A descriptor comes with Done and with no other result.
    EXPECT_EQ(fd.Valid(), c.Result == TLibraryResult::Done) << c.Name;
  }
}

TEST_F(ImageLibraryTest, CreatesBlankImagesWithoutReplacingAnything) {
  std::string reason;
  EXPECT_EQ(Library->CreateBlank("new.dsk", 77 * 4384, reason), TLibraryResult::Done) << reason;
  EXPECT_EQ(fs::file_size(Lib / "new.dsk"), 77u * 4384);
  EXPECT_EQ(test::ReadFile(Lib / "new.dsk"), test::Bytes(77 * 4384, 0));
  // Here anything that holds the name counts, so the link, the FIFO and the folder give Exists,
  // though OpenImage answers NotFound for the same names.
  for (const char* taken : {"new.dsk", "out.dsk", "fifo.dsk", "folder"})
    EXPECT_EQ(Library->CreateBlank(taken, 4384, reason), TLibraryResult::Exists) << taken;
  EXPECT_EQ(Library->CreateBlank("../escape.dsk", 4384, reason), TLibraryResult::BadName);
  EXPECT_FALSE(fs::exists(Root.Path() / "escape.dsk"));
  // Creating over out.dsk must not have written through the link to the file outside.
  EXPECT_EQ(test::ReadFile(Outside), test::Pattern(4384));
}

TEST_F(ImageLibraryTest, RemovesImagesButNeverWhatALinkLeadsTo) {
  std::string reason;
  EXPECT_EQ(Library->Remove("out.dsk", reason), TLibraryResult::NotFound);
  EXPECT_EQ(Library->Remove("fifo.dsk", reason), TLibraryResult::NotFound);
  EXPECT_EQ(Library->Remove("..", reason), TLibraryResult::BadName);
  EXPECT_TRUE(fs::exists(Outside));
  // The link itself stays as well: it is refused, not unlinked.
  EXPECT_TRUE(fs::is_symlink(Lib / "out.dsk"));
  EXPECT_EQ(Library->Remove("a.dsk", reason), TLibraryResult::Done);
  EXPECT_FALSE(fs::exists(Lib / "a.dsk"));
  EXPECT_EQ(Library->Remove("a.dsk", reason), TLibraryResult::NotFound);
}

TEST_F(ImageLibraryTest, UploadAppearsWholeOrNotAtAll) {
  TLibraryResult result;
  std::string reason;
  const test::Bytes data = test::Pattern(3 * 4384, 7);
  {
    // Broken off: no image, and no temporary file left behind.
    auto upload = Library->BeginUpload("up.dsk", result, reason);
    ASSERT_TRUE(upload) << reason;
    // Only the first of three tracks is written, and the upload is then destroyed without Commit,
    // which has to discard it.
    ASSERT_TRUE(upload->Write(reinterpret_cast<const char*>(data.data()), 4384, reason));
  }
  EXPECT_FALSE(fs::exists(Lib / "up.dsk"));
  for (const auto& entry : fs::directory_iterator(Lib))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".upload-")) << entry.path();

  auto upload = Library->BeginUpload("a.dsk", result, reason);
  ASSERT_TRUE(upload);
  // Three tracks (13152 bytes) take the place of 35, so a file merely overwritten from its start
  // would keep its old tail and fail the comparison below.
  ASSERT_TRUE(upload->Write(reinterpret_cast<const char*>(data.data()), data.size(), reason));
  bool replaced = false;
  // The first argument allows an existing image to be replaced; the second reports whether one
  // was.
  EXPECT_EQ(upload->Commit(true, replaced, reason), TLibraryResult::Done) << reason;
  EXPECT_TRUE(replaced);
  EXPECT_EQ(test::ReadFile(Lib / "a.dsk"), data);

  // A name held by a link or a FIFO is not an image to replace.
  EXPECT_FALSE(Library->BeginUpload("out.dsk", result, reason));
  // BeginUpload refuses such a name before any data is sent, by returning null and setting the
  // result.
  EXPECT_EQ(result, TLibraryResult::NotFound);
  EXPECT_FALSE(Library->BeginUpload("fifo.dsk", result, reason));
  EXPECT_FALSE(Library->BeginUpload("../x", result, reason));
  EXPECT_EQ(result, TLibraryResult::BadName);
  EXPECT_EQ(test::ReadFile(Outside), test::Pattern(4384));
}

// Each sync the library asks of the device, with what the image's name gives at that moment: a
// rename that came before the file's sync, or a folder synced before the rename, shows in it.
// `Refused` is answered with an I/O error, the rest are put on the device.
struct TSyncWatch {
  fs::path Folder;
  std::string Name;
  // Empty refuses nothing, since an empty optional equals no target.
  std::optional<TSyncTarget> Refused;
  std::vector<std::string> Seen;
  // Inode of the last new file synced. A rename keeps the inode, so it tells the new image from
  // the old one under the same name.
  ino_t Synced = 0;

  std::string NameGives() const {
    struct stat st {};
    // lstat looks at the name itself; stat would follow a link and report the file behind it.
    if (::lstat((Folder / Name).c_str(), &st) != 0)
      return "nothing";
    return st.st_ino == Synced ? "the new image" : "the old image";
  }
  // The function returned holds a pointer to this watch, so the watch must be alive whenever the
  // library syncs.
  TDeviceSync Sync() {
    return [this](std::intptr_t handle, TSyncTarget target, std::string& reason) {
      struct stat st {
      }, folder{};
      ::fstat(static_cast<int>(handle), &st);
      ::stat(Folder.c_str(), &folder);
      if (target == TSyncTarget::NewFile) {
        // Set before NameGives is called, which compares with it; otherwise a new file already
        // under its name would be reported as the old image.
        Synced = st.st_ino;
        Seen.push_back("file of " + std::to_string(st.st_size) + " bytes, the name gives " +
                       NameGives());
      } else {
        // Comparing inodes shows that the handle is really the library's folder, and not some
        // other folder synced by mistake.
        Seen.push_back(std::string(target == TSyncTarget::Folder ? "" : "not ") + "the folder" +
                       (st.st_ino == folder.st_ino ? "" : " but another") + ", the name gives " +
                       NameGives());
      }
      // Refused only after it was noted, so Seen holds the syncs that failed too.
      if (Refused == target) {
        reason = "Input/output error";
        return false;
      }
      return SystemSync(handle, target, reason);
    };
  }
};

TEST_F(ImageLibraryTest, NothingTakesItsNameBeforeItIsOnTheDeviceAndItsFolderFollows) {
  const test::Bytes data = test::Pattern(3 * 4384, 7);
  enum class TMake { Replace, NewName, Blank };
  const struct {
    TMake make;
    const char* name;
    std::vector<std::string> seen;
  } cases[] = {
      {TMake::Replace,
       "a.dsk",
       {"file of 13152 bytes, the name gives the old image",
        "the folder, the name gives the new image"}},
      {TMake::NewName,
       "up.dsk",
       {"file of 13152 bytes, the name gives nothing", "the folder, the name gives the new image"}},
      // Made under its name at once, as it is all zeros: its size is on the device before it is
      // said to be made.
      {TMake::Blank,
       "blank.dsk",
       {"file of 13152 bytes, the name gives the new image",
        "the folder, the name gives the new image"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the library, so it outlives it.
    TSyncWatch watch{Lib, c.name, std::nullopt, {}, 0};
    std::string reason;
    auto library = TImageLibrary::Open(Lib.string(), reason, watch.Sync());
    ASSERT_TRUE(library) << reason;
    if (c.make == TMake::Blank) {
      ASSERT_EQ(library->CreateBlank(c.name, 3 * 4384, reason), TLibraryResult::Done) << reason;
    } else {
      TLibraryResult result;
      auto upload = library->BeginUpload(c.name, result, reason);
      ASSERT_TRUE(upload) << reason;
      ASSERT_TRUE(upload->Write(reinterpret_cast<const char*>(data.data()), data.size(), reason));
      bool replaced = false;
      // Replacing is allowed only in the case that expects an old image; up.dsk has to succeed
      // without it.
      ASSERT_EQ(upload->Commit(c.make == TMake::Replace, replaced, reason), TLibraryResult::Done)
          << reason;
      EXPECT_EQ(test::ReadFile(Lib / c.name), data);
    }
    // The whole list is compared, so a sync that is missing, extra or out of order fails. 13152 is
    // 3 * 4384: all the data was in the file when it was synced.
    EXPECT_EQ(watch.Seen, c.seen);
  }
}

// The point of no return is the name: a refusal before the image has it undoes the work, while a
// refused folder sync afterwards still gives Done with no reason.
TEST_F(ImageLibraryTest, AnImageTheDeviceRefusesIsNotMadeAndSaysWhy) {
  const test::Bytes data = test::Pattern(4384, 9);
  const test::Bytes old = test::ReadFile(Lib / "a.dsk");
  const struct {
    const char* what;
    TSyncTarget refused;
    bool done;
  } cases[] = {
      {"the new file refused", TSyncTarget::NewFile, false},
      // The image is in place by then; a power cut may yet take the name back, but nothing
      // undone would make that any better.
      {"the folder refused", TSyncTarget::Folder, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TSyncWatch replaceWatch{Lib, "a.dsk", c.refused, {}, 0};
    std::string reason;
    auto library = TImageLibrary::Open(Lib.string(), reason, replaceWatch.Sync());
    ASSERT_TRUE(library) << reason;
    {
      // The block ends the upload before the library it came from is replaced further down.
      TLibraryResult result;
      auto upload = library->BeginUpload("a.dsk", result, reason);
      ASSERT_TRUE(upload) << reason;
      ASSERT_TRUE(upload->Write(reinterpret_cast<const char*>(data.data()), data.size(), reason));
      bool replaced = false;
      // Cleared so that the check below sees only what Commit itself writes.
      reason.clear();
      EXPECT_EQ(upload->Commit(true, replaced, reason),
                c.done ? TLibraryResult::Done : TLibraryResult::Failed);
      EXPECT_EQ(reason, c.done ? "" : "Input/output error");
    }
    // With the new file refused, a.dsk must still hold its former bytes.
    EXPECT_EQ(test::ReadFile(Lib / "a.dsk"), c.done ? data : old);

    TSyncWatch blankWatch{Lib, "blank.dsk", c.refused, {}, 0};
    library = TImageLibrary::Open(Lib.string(), reason, blankWatch.Sync());
    reason.clear();
    EXPECT_EQ(library->CreateBlank("blank.dsk", 4384, reason),
              c.done ? TLibraryResult::Done : TLibraryResult::Failed);
    EXPECT_EQ(reason, c.done ? "" : "Input/output error");
    EXPECT_EQ(fs::exists(Lib / "blank.dsk"), c.done) << "a blank image the device refused is gone";
    // Removing a file that does not exist is no error, so this serves both cases.
    fs::remove(Lib / "blank.dsk");
    for (const auto& entry : fs::directory_iterator(Lib))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".upload-")) << entry.path();
    // Puts the first image back, so that each case starts from the same folder.
    fs::remove(Lib / "a.dsk");
    Root.File("lib/a.dsk", old);
  }
}

TEST_F(ImageLibraryTest, StaleUploadsAreRemovedAtStart) {
  Root.SizedFile("lib/.upload-0123456789abcdef", 100);
  Library->RemoveStaleUploads();
  EXPECT_FALSE(fs::exists(Lib / ".upload-0123456789abcdef"));
  // Only leftovers of uploads go; another file whose name starts with a dot is kept.
  EXPECT_TRUE(fs::exists(Lib / ".hidden.dsk"));
}

}  // namespace
}  // namespace vorlane
