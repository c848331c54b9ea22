// A file replaced whole: the new contents appear under the name at once, whoever had the old file
// open keeps reading the old one whole, and nothing is left beside it, whether it worked or not.
#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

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

}  // namespace
}  // namespace vorlane
