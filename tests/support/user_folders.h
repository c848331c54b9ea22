// Keeps the programs under test out of the user's own folders. What a program remembers of its
// user (the window's settings, the headless server's state file, whatever Qt or a browser keeps)
// lives under HOME, the XDG folders and systemd's STATE_DIRECTORY: a test whose program read the
// real ones would pass or fail by what another run left there, and one that wrote them would
// leave its mounts for the user's next start.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorlane::test {

// Names and values; a name that is absent is unset.
using TEnvironment = std::map<std::string, std::string>;

// The variables that name a user's own folders.
const std::vector<std::string>& UserFolderVariables();

// This process's environment now.
TEnvironment ProcessEnvironment();
// This process's environment as it started, before any test set or took away a variable: the
// user's (or the test command's) own.
const TEnvironment& InheritedEnvironment();

// Whether `name` is now as this process inherited it: set to the same value, or unset in both.
bool LeftAsInherited(const std::string& name, const TEnvironment& inherited,
                     const TEnvironment& current);

// The environment a child starts with: `current`, except for each user folder variable the test
// left as inherited: HOME becomes `freshHome` and the others go, so that the XDG folders follow
// that HOME and no STATE_DIRECTORY of systemd's is used. A variable the test set itself (a folder
// of its own) or took away is passed on as the test has it.
TEnvironment ChildEnvironment(const TEnvironment& inherited, const TEnvironment& current,
                              const std::string& freshHome);

// Why a child started with `child` could read or write the user's own folders: a user folder
// variable outside `tempRoot` (where the tests make their folders), or at or inside a folder the
// run inherited. Nothing when it cannot.
std::optional<std::string> UserFolderProblem(const TEnvironment& child,
                                             const TEnvironment& inherited,
                                             const std::filesystem::path& tempRoot);

}  // namespace vorlane::test
