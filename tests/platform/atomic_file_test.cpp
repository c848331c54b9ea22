// A file replaced whole: the new contents appear under the name at once, whoever had the old file
// open keeps reading the old one whole, and nothing is left beside it, whether it worked or not.
#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core_support.h"

namespace vorlane {
namespace {

namespace fs = std::filesystem;

std::size_t Entries(const fs::path& dir) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(AtomicFile, ReplacesTheFileWholeAndLeavesNothingBeside) {
  test::TTempDir dir;
  const fs::path path = dir.Path() / "state";
  std::string error;
  ASSERT_TRUE(ReplaceFileAtomically(path, "first", error)) << error;
  EXPECT_EQ(test::ReadText(path), "first");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the owner's alone";

  // A reader with the old file open, as a crash in the middle would leave the folder: it sees
  // the old contents whole while the name already gives the new.
  const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const std::string longer(100000, 'x');
  ASSERT_TRUE(ReplaceFileAtomically(path, longer, error)) << error;
  char old[16] = {};
  EXPECT_EQ(::pread(reader, old, sizeof old, 0), 5);
  EXPECT_EQ(std::string(old, 5), "first");
  ::close(reader);
  EXPECT_EQ(test::ReadText(path), longer);
  ASSERT_TRUE(ReplaceFileAtomically(path, "", error)) << error;
  EXPECT_EQ(test::ReadText(path), "") << "shorter contents leave no tail of the old";
  EXPECT_EQ(Entries(dir.Path()), 1u) << "no temporary file left";
}

TEST(AtomicFile, AFailureSaysWhyAndKeepsTheOldFile) {
  test::TTempDir dir;
  std::string error;
  EXPECT_FALSE(ReplaceFileAtomically((dir.Path() / "missing" / "state").string(), "x", error));
  EXPECT_EQ(error, "cannot make a file beside " + (dir.Path() / "missing" / "state").string() +
                       ": No such file or directory");

  // The name taken by a folder: the rename fails after the new contents were written.
  fs::create_directory(dir.Path() / "taken");
  fs::create_directory(dir.Path() / "taken" / "inside");
  EXPECT_FALSE(ReplaceFileAtomically((dir.Path() / "taken").string(), "x", error));
  EXPECT_NE(error.find("cannot rename "), std::string::npos) << error;
  EXPECT_TRUE(fs::is_directory(dir.Path() / "taken" / "inside"));
  EXPECT_EQ(Entries(dir.Path()), 1u) << "the temporary file is taken away again";
}

// Each sync asked of the device, with what the synced file holds and what the name gives at that
// moment: a rename before the file's sync, or the folder's before the rename, shows in it.
// `Refused` is answered with an I/O error, the rest are put on the device.
struct TSyncWatch {
  fs::path Path;
  std::optional<TSyncTarget> Refused;
  std::vector<std::string> Seen;

  TDeviceSync Sync() {
    return [this](std::intptr_t handle, TSyncTarget target, std::string& reason) {
      const int fd = static_cast<int>(handle);
      const std::string name = "the name gives \"" + test::ReadText(Path) + "\"";
      if (target == TSyncTarget::NewFile) {
        char held[64] = {};
        const ssize_t n = ::pread(fd, held, sizeof held, 0);
        Seen.push_back("file \"" + std::string(held, n > 0 ? static_cast<std::size_t>(n) : 0) +
                       "\", " + name);
      } else {
        struct stat st {
        }, folder{};
        ::fstat(fd, &st);
        ::stat(Path.parent_path().c_str(), &folder);
        Seen.push_back(std::string(target == TSyncTarget::Folder ? "" : "not ") + "the folder" +
                       (st.st_ino == folder.st_ino ? "" : " but another") + ", " + name);
      }
      if (Refused == target) {
        reason = "Input/output error";
        return false;
      }
      return SystemSync(handle, target, reason);
    };
  }
};

TEST(AtomicFile, NothingTakesTheNameBeforeItIsOnTheDeviceAndTheFolderFollows) {
  test::TTempDir dir;
  const fs::path path = dir.Path() / "state";
  std::string error;
  ASSERT_TRUE(ReplaceFileAtomically(path, "old", error)) << error;
  TSyncWatch watch{path, std::nullopt, {}};
  ASSERT_TRUE(ReplaceFileAtomically(path, "new", error, watch.Sync())) << error;
  EXPECT_EQ(watch.Seen, (std::vector<std::string>{"file \"new\", the name gives \"old\"",
                                                  "the folder, the name gives \"new\""}));
}

TEST(AtomicFile, WhatTheDeviceRefusesIsAFailureWithItsReason) {
  const struct {
    TSyncTarget refused;
    // What the name gives afterwards: the old contents while the new never reached the device,
    // the new once renamed (the folder's entry alone is in doubt then).
    const char* after;
  } cases[] = {
      {TSyncTarget::NewFile, "old"},
      {TSyncTarget::Folder, "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    test::TTempDir dir;
    const fs::path path = dir.Path() / "state";
    std::string error;
    ASSERT_TRUE(ReplaceFileAtomically(path, "old", error)) << error;
    TSyncWatch watch{path, c.refused, {}};
    EXPECT_FALSE(ReplaceFileAtomically(path, "new", error, watch.Sync()));
    // The temporary file beside it (state.XXXXXX), or the folder.
    const std::string what = c.refused == TSyncTarget::NewFile
                                 ? "cannot put " + path.string() + "."
                                 : "cannot put the folder of " + path.string() + " on the device";
    EXPECT_TRUE(error.starts_with(what)) << error;
    EXPECT_TRUE(error.ends_with(" on the device: Input/output error")) << error;
    EXPECT_EQ(test::ReadText(path), c.after);
    EXPECT_EQ(Entries(dir.Path()), 1u) << "no temporary file left";
  }
}

}  // namespace
}  // namespace vorlane
