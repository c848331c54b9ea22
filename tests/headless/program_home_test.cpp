// Every program a test starts runs in a home of its own: a server started by one test never finds
// the mounts a user (or another test) left in the real state folder, nor leaves its own there.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "user_folders.h"

namespace vorlane {
namespace {

namespace fs = std::filesystem;

// Puts the user folder variables as the run inherited them, and back as the test found them.
class InheritedFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    Saved = test::ProcessEnvironment();
    for (const std::string& name : test::UserFolderVariables())
      Put(test::InheritedEnvironment(), name);
  }
  void TearDown() override {
    for (const std::string& name : test::UserFolderVariables())
      Put(Saved, name);
  }
  static void Put(const test::TEnvironment& from, const std::string& name) {
    const auto found = from.find(name);
    if (found == from.end())
      ::unsetenv(name.c_str());
    else
      ::setenv(name.c_str(), found->second.c_str(), 1);
  }

  test::TEnvironment Saved;
};

// What a child sees of its folders, one line each.
std::vector<std::string> FoldersSeen(test::TChild& child) {
  std::vector<std::string> lines;
  for (int i = 0; i < 5; ++i) {
    const std::optional<std::string> line = child.ReadLine(10000);
    if (!line)
      break;
    lines.push_back(*line);
  }
  return lines;
}

TEST_F(InheritedFolders, EachProgramGetsAFreshHomeAndNoneOfTheUsersFolders) {
  const std::vector<std::string> show{
      "-c",
      "printf '%s\\n' \"$HOME\" \"${XDG_CONFIG_HOME-unset}\" \"${XDG_STATE_HOME-unset}\" "
      "\"${STATE_DIRECTORY-unset}\"; if [ -d \"$HOME\" ] && [ -w \"$HOME\" ]; then echo "
      "usable; fi"};
  const char* theirs = std::getenv("HOME");
  std::optional<test::TChild> first(std::in_place, "/bin/sh", show);
  test::TChild second("/bin/sh", show);
  const std::vector<std::string> a = FoldersSeen(*first), b = FoldersSeen(second);
  ASSERT_EQ(a.size(), 5u) << first->Err();
  ASSERT_EQ(b.size(), 5u) << second.Err();
  EXPECT_EQ(a[0], first->Home());
  EXPECT_EQ(b[0], second.Home());
  EXPECT_NE(a[0], b[0]) << "two programs share a home";
  if (theirs != nullptr)
    EXPECT_NE(a[0], theirs) << "the program had the home the tests were started with";
  EXPECT_EQ(fs::path(a[0]).parent_path(), fs::temp_directory_path());
  EXPECT_EQ(std::vector<std::string>(a.begin() + 1, a.end()),
            (std::vector<std::string>{"unset", "unset", "unset", "usable"}))
      << "the XDG folders follow the fresh home, and systemd's state folder is not the test's";
  ASSERT_EQ(first->Wait(5000), 0);
  const fs::path home = first->Home();
  first.reset();
  EXPECT_FALSE(fs::exists(home)) << "the program's home outlived it";
}

TEST_F(InheritedFolders, AFolderOutsideTheTestsOwnFailsTheTestAndStartsNothing) {
  struct Case {
    const char* name;
    std::string value;
  };
  std::vector<Case> cases{{"STATE_DIRECTORY", "/var/lib/vorlane"}, {"XDG_STATE_HOME", "state"}};
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    cases.push_back({"HOME", std::string(home) + "/."});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv(c.name, c.value.c_str(), 1);
    bool started = true;
    EXPECT_NONFATAL_FAILURE(
        {
          test::TChild child(test::HeadlessProgram, {"--version"});
          started = child.Started();
        },
        std::string(c.name) + "=" + c.value);
    EXPECT_FALSE(started);
    Put(test::InheritedEnvironment(), c.name);
  }
}

}  // namespace
}  // namespace vorlane
