// A small settings file is read whole, and nothing else is read at all: a FIFO (which would hold
// the reader up until someone writes to it), a device that never ends, a folder, a file too large.
#include "small_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core_support.h"

namespace vorlane {
namespace {

TEST(SmallFile, ReadsARegularFileAndRefusesEverythingElseWithoutWaiting) {
  test::TTempDir dir;
  const auto fifo = dir.Path() / "fifo.conf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto good = dir.File("good.conf", test::Bytes{'p', 'o', 'r', 't', '\n'});
  const auto big = dir.SizedFile("big.conf", 4097);
  struct Case {
    std::string path;
    const char* contents;  // null: refused
    const char* reason;
  };
  const Case cases[] = {
      {good.string(), "port\n", ""},
      {fifo.string(), nullptr, "not a regular file"},
      {"/dev/zero", nullptr, "not a regular file"},
      {dir.Path().string(), nullptr, "Is a directory"},
      {big.string(), nullptr, "larger than 4096 bytes"},
      {(dir.Path() / "none.conf").string(), nullptr, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string contents = "left over", reason;
    const bool read = ReadSmallFile(c.path, 4096, contents, reason);
    EXPECT_EQ(read, c.contents != nullptr);
    EXPECT_EQ(contents, c.contents ? c.contents : "");
    EXPECT_EQ(reason, c.reason);
  }
}

}  // namespace
}  // namespace vorlane
