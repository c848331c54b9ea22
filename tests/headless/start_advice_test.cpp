// The command vorlane-headless gives for making a blank image is one to paste into a shell: run
// by the shell as printed, it makes exactly the image that was missing (or empty), whatever
// quotes, spaces or shell signs its name holds.
#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "core_support.h"
#include "start_advice.h"

namespace vorlane {
namespace {

namespace fs = std::filesystem;

// The command from "truncate " to the end of the advice, which " (other sizes" follows in the
// message for a missing image and nothing in the warning for an empty one.
std::string TruncateCommand(const std::string& said) {
  const std::size_t at = said.find("truncate -s ");
  if (at == std::string::npos)
    return {};
  const std::size_t line = said.find('\n', at);
  std::string command = said.substr(at, line == std::string::npos ? line : line - at);
  if (const std::size_t sizes = command.rfind(" (other sizes"); sizes != std::string::npos)
    command.erase(sizes);
  return command;
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  return names;
}

// Names a shell reads as more than letters: quotes, spaces, expansions, globs, separators.
const char* const Awkward[] = {
    "it's.dsk",
    "'",
    "two  spaces 'and' quotes.dsk",
    "$HOME;*.dsk",
    "back\\slash \"double\" `tick`.dsk",
    "~tilde #hash & (paren) !bang.dsk",
};

TEST(StartAdvice, TheCommandForAMissingImageMakesThatImageWhenPasted) {
  const std::string size = std::to_string(BlankImageBytes);
  for (const char* name : Awkward) {
    SCOPED_TRACE(name);
    test::TTempDir dir;
    const std::string path = (dir.Path() / name).string();
    const test::TRunResult start =
        test::Run(test::HeadlessProgram, {"--virtual", "--drive", "0=" + path});
    ASSERT_EQ(start.Exit, 1) << start.Err;
    const std::string command = TruncateCommand(start.Err);
    ASSERT_EQ(command.rfind("truncate -s " + size + " ", 0), 0u) << start.Err;
    const std::string word = command.substr(("truncate -s " + size + " ").size());
    const test::TRunResult shown = test::Run("/bin/sh", {"-c", "printf %s " + word});
    EXPECT_EQ(shown.Exit, 0) << shown.Err;
    EXPECT_EQ(shown.Out, path) << "the shell reads " << word << " as another name";

    const test::TRunResult made = test::Run("/bin/sh", {"-c", command});
    EXPECT_EQ(made.Exit, 0) << made.Err;
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{name});
    ASSERT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(fs::file_size(path), static_cast<std::uintmax_t>(BlankImageBytes));
  }
}

TEST(StartAdvice, TheCommandForAnEmptyImageMakesItABlankDisk) {
  for (const char* name : Awkward) {
    SCOPED_TRACE(name);
    test::TTempDir dir;
    const fs::path path = dir.SizedFile(name, 0);
    test::THeadlessServer server({"0=" + path.string()});
    ASSERT_FALSE(server.Port().empty()) << server.Process().Err();
    std::optional<std::string> warning;
    while ((warning = server.Process().ReadLine(10000)) &&
           warning->find("is empty (0 bytes)") == std::string::npos) {
    }
    ASSERT_TRUE(warning) << server.Process().Out();
    server.Process().Signal(SIGTERM);
    EXPECT_EQ(server.Process().Wait(5000), 0);
    const test::TRunResult made = test::Run("/bin/sh", {"-c", TruncateCommand(*warning)});
    EXPECT_EQ(made.Exit, 0) << made.Err;
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{name});
    EXPECT_EQ(fs::file_size(path), static_cast<std::uintmax_t>(BlankImageBytes)) << *warning;
  }
}

// A relative name that starts with '-' is no option of the command it is pasted into: the
// shell and truncate both read it as the file, in the folder the server was started in.
TEST(StartAdvice, ANameThatLooksLikeAnOptionStaysAName) {
  test::TTempDir dir;
  for (const char* name : {"-x.dsk", "--size.dsk", "-"}) {
    SCOPED_TRACE(name);
    const std::string word = ShellWord(name);
    const test::TRunResult made = test::Run(
        "/bin/sh", {"-c", "cd " + ShellWord(dir.Path().string()) + " && truncate -s 4384 " + word});
    EXPECT_EQ(made.Exit, 0) << made.Err;
    EXPECT_TRUE(fs::is_regular_file(dir.Path() / name)) << word;
  }
}

}  // namespace
}  // namespace vorlane
