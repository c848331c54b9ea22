// The state file of mounts changed while serving: kept across a restart, put on top of the
// configuration, dropped for a drive whose configuration was edited since, and never a reason to
// crash or to serve half of something when damaged.
#include "mount_memory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "core_support.h"

namespace vorlane {
namespace {

namespace fs = std::filesystem;

TDriveChoices Choices(std::initializer_list<std::pair<int, TDriveChoice>> drives) {
  TDriveChoices choices;
  for (const auto& [drive, choice] : drives)
    choices[drive] = choice;
  return choices;
}

TEST(StateFilePath, SystemdsFolderThenBesideTheConfigurationThenTheUsersStateFolder) {
  struct Case {
    const char* name;
    std::string config;
    std::map<std::string, std::string> environment;
    std::string path;
  };
  const Case cases[] = {
      {"systemd's StateDirectory=",
       "/etc/vorlane/headless.conf",
       {{"STATE_DIRECTORY", "/var/lib/vorlane"}, {"HOME", "/home/u"}},
       "/var/lib/vorlane/headless.state"},
      {"the first of several state folders",
       "/etc/vorlane/pi.conf",
       {{"STATE_DIRECTORY", "/var/lib/vorlane:/var/lib/other"}},
       "/var/lib/vorlane/pi.state"},
      {"beside the configuration",
       "/srv/conf/headless.conf",
       {{"HOME", "/home/u"}},
       "/srv/conf/headless.state"},
      {"a configuration in the working folder", "my.conf", {}, "./my.state"},
      {"XDG_STATE_HOME without a configuration",
       "",
       {{"XDG_STATE_HOME", "/home/u/state"}, {"HOME", "/home/u"}},
       "/home/u/state/vorlane/headless.state"},
      {"the home folder's state folder",
       "",
       {{"HOME", "/home/u"}},
       "/home/u/.local/state/vorlane/headless.state"},
      {"an empty variable counts as none",
       "",
       {{"STATE_DIRECTORY", ""}, {"HOME", "/h"}},
       "/h/.local/state/vorlane/headless.state"},
      {"nowhere known", "", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto lookup = [&](const char* name) -> const char* {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    };
    EXPECT_EQ(StateFilePath(c.config, lookup), c.path);
  }
}

class MountMemory : public ::testing::Test {
 protected:
  std::string File() const { return (Dir.Path() / "state" / "headless.state").string(); }
  test::TTempDir Dir;
  std::string Error;
};

TEST_F(MountMemory, ChangesComeBackOnTopOfTheConfigurationAfterARestart) {
  const TDriveChoices configured =
      Choices({{0, {"/srv/cpm.dsk", false}}, {1, {"/srv/work.dsk", false}}});
  {
    TMountMemory memory(File());
    ASSERT_TRUE(memory.Load(Error)) << Error;
    EXPECT_EQ(memory.Apply(configured, Error), configured) << "nothing remembered yet";
    ASSERT_TRUE(memory.Remember(0, "/srv/games.dsk", true, Error)) << Error;
    ASSERT_TRUE(memory.RememberEmpty(1, Error)) << Error;
    ASSERT_TRUE(memory.Remember(5, "/srv/new drive.dsk", false, Error)) << Error;
    ASSERT_TRUE(memory.Remember(7, "/srv/x.dsk", false, Error)) << Error;
    ASSERT_TRUE(memory.RememberEmpty(7, Error)) << "back to what the configuration says";
  }
  TMountMemory restarted(File());
  ASSERT_TRUE(restarted.Load(Error)) << Error;
  const TDriveChoices expected =
      Choices({{0, {"/srv/games.dsk", true}}, {5, {"/srv/new drive.dsk", false}}});
  EXPECT_EQ(restarted.Apply(configured, Error), expected);
  EXPECT_EQ(restarted.Change(1), TDriveChoice{}) << "emptied at run time";
  EXPECT_EQ(restarted.Change(7), std::nullopt);
  EXPECT_EQ(restarted.Change(3), std::nullopt);
}

TEST_F(MountMemory, AnEditedDriveInTheConfigurationWinsOverAnOlderChange) {
  const TDriveChoices configured =
      Choices({{0, {"/srv/cpm.dsk", false}}, {1, {"/srv/work.dsk", false}}});
  TMountMemory memory(File());
  memory.Apply(configured, Error);
  ASSERT_TRUE(memory.Remember(0, "/srv/games.dsk", false, Error));
  ASSERT_TRUE(memory.Remember(1, "/srv/games2.dsk", false, Error));
  // The operator then edits drive 1 only, and writes drive 1 as read-only.
  const TDriveChoices edited =
      Choices({{0, {"/srv/cpm.dsk", false}}, {1, {"/srv/work.dsk", true}}});
  TMountMemory restarted(File());
  ASSERT_TRUE(restarted.Load(Error));
  EXPECT_EQ(restarted.Apply(edited, Error),
            Choices({{0, {"/srv/games.dsk", false}}, {1, {"/srv/work.dsk", true}}}));
  EXPECT_EQ(Error, "");
  TMountMemory again(File());
  ASSERT_TRUE(again.Load(Error));
  EXPECT_EQ(again.Change(1), std::nullopt) << "the dropped change is gone from the file too";
  EXPECT_EQ(again.Change(0), (TDriveChoice{"/srv/games.dsk", false}));
}

TEST_F(MountMemory, ADamagedFileIsSaidAndGivesTheConfigurationAlone) {
  const TDriveChoices configured = Choices({{2, {"/srv/cpm.dsk", false}}});
  struct Case {
    const char* name;
    std::string text;
    std::string why;
  };
  const Case cases[] = {
      {"cut short", "{\"format\": \"vorlane-headless mounts 1\", \"drives\": [{\"drive\": 2,",
       "damaged (unterminated object at byte"},
      {"empty", "", "damaged (illegal value at byte 0)"},
      {"not ours", "{\"format\": \"other\", \"drives\": []}", "damaged (not a file of remembered"},
      {"a drive beyond the sixteen",
       "{\"format\": \"vorlane-headless mounts 1\", \"drives\": [{\"drive\": 16, \"configured\": "
       "null, \"now\": null}]}",
       "damaged (a drive's entry"},
      {"half an entry good",
       "{\"format\": \"vorlane-headless mounts 1\", \"drives\": [{\"drive\": 1, \"configured\": "
       "null, \"now\": {\"image\": \"/a.dsk\", \"writeProtected\": false}}, {\"drive\": 2, "
       "\"now\": 5}]}",
       "damaged (a drive's entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(fs::path(File()).parent_path());
    Dir.File("state/headless.state", test::Bytes(c.text.begin(), c.text.end()));
    TMountMemory memory(File());
    std::string message;
    EXPECT_FALSE(memory.Load(message));
    EXPECT_NE(message.find(File() + " are damaged"), std::string::npos) << message;
    EXPECT_NE(message.find(c.why), std::string::npos) << message;
    EXPECT_NE(message.find("serving the configuration alone"), std::string::npos) << message;
    EXPECT_EQ(memory.Apply(configured, Error), configured) << "no mounts from a damaged file";
  }
}

TEST_F(MountMemory, AFileThatCannotBeWrittenIsSaidAndTheOldOneKept) {
  // A folder that is a file stops anyone, root too.
  const auto blocker = Dir.File("blocker", {});
  TMountMemory nowhere((blocker / "headless.state").string());
  nowhere.Apply({}, Error);
  EXPECT_FALSE(nowhere.Remember(3, "/srv/a.dsk", false, Error));
  EXPECT_NE(Error.find("cannot remember the mounts: cannot make a file beside " +
                       (blocker / "headless.state").string() + ": Not a directory"),
            std::string::npos)
      << Error;

  if (::geteuid() == 0)
    GTEST_SKIP() << "root writes into a read-only folder";
  TMountMemory memory(File());
  memory.Apply({}, Error);
  ASSERT_TRUE(memory.Remember(3, "/srv/a.dsk", false, Error)) << Error;
  const test::Bytes before = test::ReadFile(File());
  const fs::path folder = fs::path(File()).parent_path();
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(memory.Remember(3, "/srv/b.dsk", false, Error));
  EXPECT_NE(Error.find("cannot remember the mounts: cannot make a file beside " + File() +
                       ": Permission denied"),
            std::string::npos)
      << Error;
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(test::ReadFile(File()), before);
}

}  // namespace
}  // namespace vorlane
