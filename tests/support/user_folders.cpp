#include "user_folders.h"

#include <algorithm>

extern char** environ;

namespace vorlane::test {

namespace {

namespace fs = std::filesystem;

// Taken before main, so before any test has set a variable of its own.
const TEnvironment StartEnvironment = ProcessEnvironment();

std::optional<std::string> Value(const TEnvironment& environment, const std::string& name) {
  const auto found = environment.find(name);
  if (found == environment.end())
    return std::nullopt;
  return found->second;
}

// Whether `path` is `folder` or lies inside it, by their names alone.
bool Within(const fs::path& path, const fs::path& folder) {
  const fs::path a = path.lexically_normal(), b = folder.lexically_normal();
  auto ai = a.begin(), bi = b.begin();
  for (; bi != b.end(); ++ai, ++bi) {
    // A trailing separator leaves an empty last element: the folder itself.
    if (bi->empty())
      return true;
    if (ai == a.end() || *ai != *bi)
      return false;
  }
  return true;
}

// Whether `path` lies inside `folder`, and is not the folder itself.
bool Inside(const fs::path& path, const fs::path& folder) {
  return Within(path, folder) && !Within(folder, path);
}

// The folders a value names: STATE_DIRECTORY may name several, separated by colons.
std::vector<fs::path> Folders(const std::string& value) {
  std::vector<fs::path> folders;
  for (std::size_t at = 0; at <= value.size();) {
    const std::size_t end = std::min(value.find(':', at), value.size());
    if (end > at)
      folders.emplace_back(value.substr(at, end - at));
    at = end + 1;
  }
  return folders;
}

// The folders of the user's that a child must not reach, from what the run inherited. Empty
// values count as unset, as the XDG rules and systemd's say.
std::vector<fs::path> InheritedFolders(const TEnvironment& inherited) {
  std::vector<fs::path> folders;
  for (const std::string& name : UserFolderVariables()) {
    const std::optional<std::string> value = Value(inherited, name);
    if (!value || value->empty())
      continue;
    if (name == "HOME") {
      for (const char* below : {".config", ".local", ".cache"})
        folders.push_back(fs::path(*value) / below);
      continue;
    }
    for (const fs::path& folder : Folders(*value))
      folders.push_back(folder);
  }
  return folders;
}

}  // namespace

const std::vector<std::string>& UserFolderVariables() {
  static const std::vector<std::string> names{"HOME",           "XDG_CONFIG_HOME",
                                              "XDG_STATE_HOME", "XDG_DATA_HOME",
                                              "XDG_CACHE_HOME", "STATE_DIRECTORY"};
  return names;
}

TEnvironment ProcessEnvironment() {
  TEnvironment environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::size_t equals = text.find('=');
    if (equals != std::string::npos)
      environment.emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  return environment;
}

const TEnvironment& InheritedEnvironment() {
  return StartEnvironment;
}

bool LeftAsInherited(const std::string& name, const TEnvironment& inherited,
                     const TEnvironment& current) {
  return Value(inherited, name) == Value(current, name);
}

TEnvironment ChildEnvironment(const TEnvironment& inherited, const TEnvironment& current,
                              const std::string& freshHome) {
  TEnvironment child = current;
  for (const std::string& name : UserFolderVariables()) {
    if (!LeftAsInherited(name, inherited, current))
      continue;
    if (name == "HOME")
      child[name] = freshHome;
    else
      child.erase(name);
  }
  return child;
}

std::optional<std::string> UserFolderProblem(const TEnvironment& child,
                                             const TEnvironment& inherited,
                                             const std::filesystem::path& tempRoot) {
  const std::vector<fs::path> theirs = InheritedFolders(inherited);
  const std::optional<std::string> theirHome = Value(inherited, "HOME");
  for (const std::string& name : UserFolderVariables()) {
    const std::optional<std::string> value = Value(child, name);
    if (!value || value->empty())
      continue;
    for (const fs::path& folder : Folders(*value)) {
      const std::string said = name + "=" + *value;
      if (!folder.is_absolute() || !Inside(folder, tempRoot))
        return said + " is not a folder of the test's own under " + tempRoot.string();
      if (name == "HOME" && theirHome && !theirHome->empty() && Within(folder, *theirHome) &&
          Within(*theirHome, folder))
        return said + " is the home the tests were started with";
      for (const fs::path& their : theirs)
        if (Within(folder, their))
          return said + " is in " + their.string() + ", a folder the tests were started with";
    }
  }
  return std::nullopt;
}

}  // namespace vorlane::test
