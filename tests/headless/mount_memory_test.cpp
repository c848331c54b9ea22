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

// An image given by its path.
TDriveChoice Image(const char* path, bool writeProtected = false) {
  // The empty second field marks an image given by path; a library image carries its name there,
  // as `library` and `games` do below.
  return TDriveChoice{path, std::nullopt, writeProtected};
}

// Builds the drive map from pairs. A drive listed twice keeps the later choice, and a drive not
// listed gets no entry at all, which is what the comparisons with Apply's result rely on.
TDriveChoices Choices(std::initializer_list<std::pair<int, TDriveChoice>> drives) {
  TDriveChoices choices;
  for (const auto& [drive, choice] : drives)
    choices[drive] = choice;
  return choices;
}

TEST(StateFilePath, OnePerConfigurationFileAndNoneWithout) {
  using TEnvironment = std::map<std::string, std::string>;
  // Looks variables up in the given map rather than in the process, so the expected paths don't
  // depend on who runs the tests.
  auto path = [](const std::string& config, const TEnvironment& environment) {
    return StateFilePath(config, [&](const char* name) -> const char* {
      const auto found = environment.find(name);
      // A missing variable gives null and an empty one gives "", so the two cases reach
      // StateFilePath as different values.
      return found == environment.end() ? nullptr : found->second.c_str();
    });
  };
  // Both variables are set, yet the paths expected with this environment stay beside the
  // configuration: neither may move the state file.
  const TEnvironment home{{"HOME", "/home/u"}, {"XDG_STATE_HOME", "/home/u/state"}};
  // STATE_DIRECTORY can list several folders separated by colons; here only /var/lib/vorlane, the
  // first, may be used.
  const TEnvironment systemd{{"STATE_DIRECTORY", "/var/lib/vorlane:/var/lib/other"}};
  // Beside the configuration, named after it whole: no two files of one folder share a name.
  EXPECT_EQ(path("/srv/conf/headless.conf", home), "/srv/conf/headless.conf.state");
  EXPECT_EQ(path("/srv/conf/headless.ini", home), "/srv/conf/headless.ini.state");
  // A bare file name has no folder part, so the current folder is written out as "./".
  EXPECT_EQ(path("my.conf", {}), "./my.conf.state");
  EXPECT_EQ(path("/srv/b.conf", {{"STATE_DIRECTORY", ""}}), "/srv/b.conf.state")
      << "an empty variable counts as none";
  // In systemd's first state folder, where configurations of one name from two folders meet.
  const std::string a = path("/etc/vorlane/a/headless.conf", systemd);
  const std::string b = path("/etc/vorlane/b/headless.conf", systemd);
  EXPECT_EQ(fs::path(a).parent_path(), "/var/lib/vorlane");
  // Only the start of the name is fixed. What follows the dash has to differ between folders a and
  // b and stay the same for one path, as the next two checks ask.
  EXPECT_TRUE(fs::path(a).filename().string().starts_with("headless.conf-")) << a;
  EXPECT_NE(a, b);
  EXPECT_EQ(a, path("/etc/vorlane/a/headless.conf", systemd)) << "the same file each start";
  // Without a configuration what the page changes lasts until the server ends.
  EXPECT_EQ(path("", home), "");
  EXPECT_EQ(path("", systemd), "");
}

TEST(StateFilePath, AnEarlierVersionsFileIsTakenOverOnce) {
  test::TTempDir dir;
  const std::string config = (dir.Path() / "headless.conf").string();
  // With no variable set, both the earlier and the present path land beside the configuration,
  // inside the temporary folder.
  auto none = [](const char*) -> const char* { return nullptr; };
  const std::string earlier = EarlierStateFilePath(config, none);
  // The earlier name replaced the extension, giving headless.state, while the present one appends
  // to the whole name, giving headless.conf.state. The two can therefore exist side by side.
  EXPECT_EQ(earlier, (dir.Path() / "headless.state").string());
  const std::string now = StateFilePath(config, none);
  {
    TMountMemory old(earlier);
    std::string error;
    // Apply comes before Remember because an entry in the file holds the configured choice next to
    // the changed one, and Apply is what hands the configuration over.
    old.Apply({}, error);
    ASSERT_TRUE(old.Remember(2, TDriveChoice{"/srv/a.dsk", std::nullopt, false}, error)) << error;
  }
  TMountMemory memory(now, earlier);
  std::string error;
  ASSERT_TRUE(memory.Load(error)) << error;
  // Drive 2 was unconfigured when the change was stored and still is, so the change holds.
  EXPECT_EQ(memory.Apply({}, error)[2].Path, "/srv/a.dsk");
  EXPECT_TRUE(fs::exists(now));
  EXPECT_FALSE(fs::exists(earlier)) << "taken over, not copied: no second server reads it too";
}

class MountMemory : public ::testing::Test {
 protected:
  // Apart from the damaged-file test, no test makes the "state" folder first, so the first
  // successful Remember has to create it.
  std::string File() const { return (Dir.Path() / "state" / "headless.state").string(); }
  test::TTempDir Dir;
  std::string Error;
};

TEST_F(MountMemory, ChangesComeBackOnTopOfTheConfigurationAfterARestart) {
  const TDriveChoices configured =
      Choices({{0, Image("/srv/cpm.dsk")}, {1, Image("/srv/work.dsk")}});
  const TDriveChoice library{"/srv/lib/games.dsk", "games.dsk", true};
  {
    TMountMemory memory(File());
    // No file exists yet, and that counts as a successful load with nothing remembered.
    ASSERT_TRUE(memory.Load(Error)) << Error;
    EXPECT_EQ(memory.Apply(configured, Error), configured) << "nothing remembered yet";
    ASSERT_TRUE(memory.Remember(0, library, Error)) << Error;
    // Drive 1 is configured, so emptying it differs from the configuration and must be stored.
    // Drive 7 below is not configured, so emptying it again matches the configuration and its
    // entry goes away.
    ASSERT_TRUE(memory.Remember(1, TDriveChoice{}, Error)) << Error;
    ASSERT_TRUE(memory.Remember(5, Image("/srv/new drive.dsk"), Error)) << Error;
    ASSERT_TRUE(memory.Remember(7, Image("/srv/x.dsk"), Error)) << Error;
    ASSERT_TRUE(memory.Remember(7, TDriveChoice{}, Error)) << "back to what the configuration says";
  }
  // The first object is gone by now, so whatever comes back was read from the file.
  TMountMemory restarted(File());
  ASSERT_TRUE(restarted.Load(Error)) << Error;
  // Drive 1 is absent here rather than present with an empty choice: Apply takes an emptied drive
  // out of the map.
  const TDriveChoices expected = Choices({{0, library}, {5, Image("/srv/new drive.dsk")}});
  EXPECT_EQ(restarted.Apply(configured, Error), expected)
      << "the library image comes back by its name, drive 1 emptied at run time";
  EXPECT_TRUE(restarted.Remembered(1));
  EXPECT_FALSE(restarted.Remembered(7));
  EXPECT_FALSE(restarted.Remembered(3));

  // --forget: the configuration as it stands, from now on.
  ASSERT_TRUE(restarted.ForgetAll(Error)) << Error;
  // A new object shows that ForgetAll changed the file and not just the memory of `restarted`.
  TMountMemory forgotten(File());
  ASSERT_TRUE(forgotten.Load(Error)) << Error;
  EXPECT_EQ(forgotten.Apply(configured, Error), configured);
}

TEST_F(MountMemory, OnlyWhatThePageChangesIsRemembered) {
  const TDriveChoices configured = Choices({{0, Image("/srv/cpm.dsk")}});
  TMountMemory memory(File());
  memory.Apply(configured, Error);
  // The image's own origin is Page in each case below, so only the origin of the change itself can
  // decide whether it is remembered.
  const TMountedImage games{"/srv/lib/games.dsk", "games.dsk", false, TMountOrigin::Page, {}};
  struct Case {
    TMountOrigin by;
    bool remembered;
  };
  // Page has to come last: the cases share one file, and once drive 3 is stored there, a later
  // case would find it remembered.
  for (const Case c : {Case{TMountOrigin::Configuration, false}, Case{TMountOrigin::Window, false},
                       Case{TMountOrigin::Remembered, false}, Case{TMountOrigin::Page, true}}) {
    SCOPED_TRACE(OriginWord(c.by));
    // Note succeeds for a change it doesn't keep as well; false is left for a failure to store.
    ASSERT_TRUE(memory.Note({3, std::nullopt, games, c.by}, Error)) << Error;
    TMountMemory restarted(File());
    ASSERT_TRUE(restarted.Load(Error)) << Error;
    // Indexing adds an empty choice when drive 3 is missing, so a change that wasn't kept shows up
    // as no library name.
    EXPECT_EQ(restarted.Apply(configured, Error)[3].Library.has_value(), c.remembered);
  }
  // The page emptying a drive is remembered as empty.
  ASSERT_TRUE(memory.Note({0, games, std::nullopt, TMountOrigin::Page}, Error)) << Error;
  TMountMemory restarted(File());
  ASSERT_TRUE(restarted.Load(Error)) << Error;
  EXPECT_EQ(restarted.Apply(configured, Error)[0], TDriveChoice{});

  // Without a file nothing is kept, and nothing fails.
  TMountMemory none("");
  none.Apply(configured, Error);
  EXPECT_TRUE(none.Note({3, std::nullopt, games, TMountOrigin::Page}, Error)) << Error;
  EXPECT_FALSE(none.Keeps());
}

TEST_F(MountMemory, AnEditedDriveInTheConfigurationWinsOverAnOlderChange) {
  const TDriveChoices configured =
      Choices({{0, Image("/srv/cpm.dsk")}, {1, Image("/srv/work.dsk")}});
  TMountMemory memory(File());
  memory.Apply(configured, Error);
  ASSERT_TRUE(memory.Remember(0, Image("/srv/games.dsk"), Error));
  ASSERT_TRUE(memory.Remember(1, Image("/srv/games2.dsk"), Error));
  // The operator then edits drive 1 only, and writes drive 1 as read-only.
  const TDriveChoices edited =
      Choices({{0, Image("/srv/cpm.dsk")}, {1, Image("/srv/work.dsk", true)}});
  TMountMemory restarted(File());
  ASSERT_TRUE(restarted.Load(Error));
  // Drive 0 is configured as it was when its change was stored, so games.dsk stays. Drive 1 has
  // the same path but is now write-protected; that difference alone makes it edited, and its
  // change is dropped.
  EXPECT_EQ(restarted.Apply(edited, Error),
            Choices({{0, Image("/srv/games.dsk")}, {1, Image("/srv/work.dsk", true)}}));
  // Dropping an outdated change is normal and leaves no error text.
  EXPECT_EQ(Error, "");
  TMountMemory again(File());
  ASSERT_TRUE(again.Load(Error));
  EXPECT_EQ(again.Apply(edited, Error),
            Choices({{0, Image("/srv/games.dsk")}, {1, Image("/srv/work.dsk", true)}}));
  EXPECT_FALSE(again.Remembered(1)) << "the dropped change is gone from the file too";
  EXPECT_TRUE(again.Remembered(0));
}

TEST_F(MountMemory, ADamagedFileIsSaidAndGivesTheConfigurationAlone) {
  const TDriveChoices configured = Choices({{2, Image("/srv/cpm.dsk")}});
  struct Case {
    const char* name;
    std::string text;
    std::string why;
  };
  // Drives run from 0 to 15, so 16 is the first number refused. In the last case drive 1's entry
  // is well formed, but drive 2's is not, and the whole file is rejected rather than drive 1 being
  // served alone.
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
    // A fresh string for each case, so text left by an earlier one can't satisfy the checks.
    std::string message;
    EXPECT_FALSE(memory.Load(message));
    EXPECT_NE(message.find(File() + " are damaged"), std::string::npos) << message;
    EXPECT_NE(message.find(c.why), std::string::npos) << message;
    EXPECT_NE(message.find("serving the configuration alone"), std::string::npos) << message;
    // Apply still works after a failed Load and returns the configuration unchanged.
    EXPECT_EQ(memory.Apply(configured, Error), configured) << "no mounts from a damaged file";
  }
}

TEST_F(MountMemory, AFileThatCannotBeWrittenIsSaidAndTheOldOneKept) {
  // A folder that is a file stops anyone, root too.
  const auto blocker = Dir.File("blocker", {});
  TMountMemory nowhere((blocker / "headless.state").string());
  nowhere.Apply({}, Error);
  EXPECT_FALSE(nowhere.Remember(3, Image("/srv/a.dsk"), Error));
  EXPECT_NE(Error.find("cannot remember the mounts: cannot make a file beside " +
                       (blocker / "headless.state").string() + ": Not a directory"),
            std::string::npos)
      << Error;

  // Permission bits don't stop root, so the rest can't fail as intended there. The skip stands
  // after the first part so that part runs for root too.
  if (::geteuid() == 0)
    GTEST_SKIP() << "root writes into a read-only folder";
  TMountMemory memory(File());
  memory.Apply({}, Error);
  ASSERT_TRUE(memory.Remember(3, Image("/srv/a.dsk"), Error)) << Error;
  const test::Bytes before = test::ReadFile(File());
  const fs::path folder = fs::path(File()).parent_path();
  // Without write permission no new file can be made in the folder, though the existing one could
  // still be opened. The expected message shows that saving starts with a new file beside the old
  // one, which is why the old one survives a failure.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(memory.Remember(3, Image("/srv/b.dsk"), Error));
  EXPECT_NE(Error.find("cannot remember the mounts: cannot make a file beside " + File() +
                       ": Permission denied"),
            std::string::npos)
      << Error;
  // Restored before the temporary folder is cleaned up. The checks in between are EXPECT, not
  // ASSERT, so a failure there can't return early and leave the folder read-only.
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(test::ReadFile(File()), before);
}

}  // namespace
}  // namespace vorlane
