// The rule that keeps every program a test starts out of the user's own folders: what each child
// is given for HOME, the XDG folders and STATE_DIRECTORY, and what makes the launcher refuse.
#include "user_folders.h"

#include <gtest/gtest.h>

namespace vorlane::test {
namespace {

// As a user's session, or a service's, hands the tests their environment.
const TEnvironment User{{"HOME", "/home/u"},
                        {"XDG_CONFIG_HOME", "/home/u/.config"},
                        {"XDG_STATE_HOME", "/home/u/.local/state"},
                        {"STATE_DIRECTORY", "/var/lib/vorlane"},
                        {"PATH", "/usr/bin:/bin"}};

TEST(ChildEnvironment, TheUsersFoldersGiveWayToAFreshHomeAndTheTestsOwnAreKept) {
  const std::string fresh = "/tmp/vorlane-home-1";
  struct Case {
    const char* what;
    TEnvironment current;   // the test's environment when it starts the child
    TEnvironment expected;  // the child's
  };
  const Case cases[] = {
      {"as inherited: a fresh home, the XDG folders following it, no systemd folder",
       User,
       {{"HOME", fresh}, {"PATH", "/usr/bin:/bin"}}},
      {"a home and a state folder of the test's own are passed on",
       [] {
         TEnvironment e = User;
         e["HOME"] = "/tmp/vorlane-test-a/home";
         e["STATE_DIRECTORY"] = "/tmp/vorlane-test-a/state";
         return e;
       }(),
       {{"HOME", "/tmp/vorlane-test-a/home"},
        {"STATE_DIRECTORY", "/tmp/vorlane-test-a/state"},
        {"PATH", "/usr/bin:/bin"}}},
      {"a folder the test took away stays away",
       [] {
         TEnvironment e = User;
         e.erase("XDG_STATE_HOME");
         e["HOME"] = "/tmp/vorlane-test-b";
         return e;
       }(),
       {{"HOME", "/tmp/vorlane-test-b"}, {"PATH", "/usr/bin:/bin"}}},
      {"a configuration folder the test set where the run had none",
       [] {
         TEnvironment e = User;
         e["XDG_CACHE_HOME"] = "/tmp/vorlane-test-c/cache";
         return e;
       }(),
       {{"HOME", fresh},
        {"XDG_CACHE_HOME", "/tmp/vorlane-test-c/cache"},
        {"PATH", "/usr/bin:/bin"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TEnvironment child = ChildEnvironment(User, c.current, fresh);
    EXPECT_EQ(child, c.expected);
    EXPECT_EQ(UserFolderProblem(child, User, "/tmp"), std::nullopt);
  }
}

TEST(ChildEnvironment, AFolderThatReachesTheUsersOwnIsRefused) {
  struct Case {
    const char* what;
    TEnvironment child;
    const char* named;  // part of the reason
  };
  const Case cases[] = {
      {"the user's home", {{"HOME", "/home/u"}}, "HOME=/home/u is not a folder of the test's own"},
      {"systemd's state folder", {{"STATE_DIRECTORY", "/var/lib/vorlane"}}, "STATE_DIRECTORY="},
      {"a second state folder outside", {{"STATE_DIRECTORY", "/tmp/a/state:/srv"}}, ":/srv"},
      {"a relative folder", {{"XDG_STATE_HOME", "state"}}, "XDG_STATE_HOME=state"},
      {"the temporary folder itself, which every test shares", {{"HOME", "/tmp"}}, "HOME=/tmp"},
      {"the temporary folder written otherwise", {{"HOME", "/tmp/./"}}, "HOME=/tmp/./"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<std::string> problem = UserFolderProblem(c.child, User, "/tmp");
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find(c.named), std::string::npos) << *problem;
  }

  // The test command may itself run the tests with a home in the temporary folder: the
  // children must still not share it.
  const TEnvironment command{{"HOME", "/tmp/run/home"}, {"XDG_STATE_HOME", "/tmp/run/state"}};
  for (const TEnvironment& child :
       {TEnvironment{{"HOME", "/tmp/run/home"}}, TEnvironment{{"HOME", "/tmp/run/home/"}},
        TEnvironment{{"XDG_CONFIG_HOME", "/tmp/run/home/.config/vorlane"}},
        TEnvironment{{"STATE_DIRECTORY", "/tmp/run/state/vorlane"}}}) {
    SCOPED_TRACE(child.begin()->first + "=" + child.begin()->second);
    EXPECT_TRUE(UserFolderProblem(child, command, "/tmp"));
  }
  EXPECT_EQ(UserFolderProblem({{"HOME", "/tmp/vorlane-home-2"}}, command, "/tmp"), std::nullopt);
  EXPECT_EQ(UserFolderProblem({{"HOME", "/tmp/run/homestead"}}, command, "/tmp"), std::nullopt)
      << "a name that only begins like the run's home is another folder";
}

}  // namespace
}  // namespace vorlane::test
