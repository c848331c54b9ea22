// The programs installed as a Linux system gets them: a real `cmake --install` of this build into
// a scratch prefix, and a real Debian package made by cpack from it. What is checked is what a
// user, a desktop, systemd, udev and dpkg rely on, not merely that files exist.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "test_support.h"
#include "version.h"

namespace vorlane::test {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> Programs = {"vorlane-server", "vorlane-headless", "vorlane-board"};
const std::string Version = VORLANE_VERSION;
const std::string ExamplesDir = "share/doc/vorlane-headless/examples";
// The packages are the project's release with Debian's revision 1.
const std::string DebianVersion = Version + "-1";

// Long enough for an install or a package on a loaded 2-core machine under the sanitizers.
constexpr int ToolTimeoutMs = 600000;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

// "Key=Value" lines of an INI-like file (a desktop entry, a systemd unit), by section.
struct TEntry {
  std::string Section, Key, Value;
};

std::vector<TEntry> IniEntries(const std::string& text) {
  std::vector<TEntry> entries;
  std::istringstream in(text);
  std::string section;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#' || line[0] == ';')
      continue;
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    const auto equals = line.find('=');
    if (equals != std::string::npos)
      entries.push_back({section, line.substr(0, equals), line.substr(equals + 1)});
  }
  return entries;
}

std::vector<std::string> ValuesOf(const std::vector<TEntry>& entries, const std::string& section,
                                  const std::string& key) {
  std::vector<std::string> values;
  for (const TEntry& entry : entries)
    if (entry.Section == section && entry.Key == key)
      values.push_back(entry.Value);
  return values;
}

std::string OnlyValueOf(const std::vector<TEntry>& entries, const std::string& section,
                        const std::string& key) {
  const std::vector<std::string> values = ValuesOf(entries, section, key);
  EXPECT_EQ(values.size(), 1u) << "[" << section << "] " << key;
  return values.empty() ? std::string() : values.back();
}

// The width and height a PNG file declares in its header, or {0, 0} if it is no PNG.
std::pair<std::uint32_t, std::uint32_t> PngSize(const fs::path& path) {
  const Bytes bytes = ReadFile(path);
  const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() < 24 || !std::equal(signature.begin(), signature.end(), bytes.begin()) ||
      std::string(bytes.begin() + 12, bytes.begin() + 16) != "IHDR")
    return {0, 0};
  auto BigEndian = [&](std::size_t at) {
    return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 |
           std::uint32_t(bytes[at + 2]) << 8 | std::uint32_t(bytes[at + 3]);
  };
  return {BigEndian(16), BigEndian(20)};
}

// A program's --version, run with no display so that the window program must not need one.
TRunResult VersionOf(const fs::path& program) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("QT_QPA_PLATFORM");
  return test::Run(program.string(), {"--version"});
}

// A tool the checks need, found when the build was configured.
::testing::AssertionResult HaveTool(const std::string& path, const std::string& package) {
  if (path.empty() || Contains(path, "NOTFOUND"))
    return ::testing::AssertionFailure()
           << "not found when configuring; install the Debian package " << package
           << " (scripts/setup.sh does) and configure again";
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------------------------
// cmake --install into a scratch prefix, once for the tests of one process.

class InstalledTree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Prefix = std::make_unique<TTempDir>();
    // An install must land under the prefix given, whatever the environment says.
    ::unsetenv("DESTDIR");
    Install = test::Run(VORLANE_CMAKE,
                        {"--install", VORLANE_BUILD_DIR, "--prefix", Prefix->Path().string()},
                        ToolTimeoutMs);
  }
  static void TearDownTestSuite() { Prefix.reset(); }
  void SetUp() override { ASSERT_EQ(Install.Exit, 0) << Install.Out << Install.Err; }
  static fs::path Root() { return Prefix->Path(); }

  static inline std::unique_ptr<TTempDir> Prefix;
  static inline TRunResult Install;
};

TEST_F(InstalledTree, ProgramsRunFromBinAndSayTheProjectsVersion) {
  for (const std::string& program : Programs) {
    SCOPED_TRACE(program);
    const fs::path path = Root() / "bin" / program;
    ASSERT_TRUE(fs::is_regular_file(path));
    EXPECT_NE(fs::status(path).permissions() & fs::perms::others_exec, fs::perms::none);
    const TRunResult run = VersionOf(path);
    EXPECT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(run.Out, program + " " + Version + "\n");
  }
}

// The pages are the programs' own --help, so each must name its own options, carry the project's
// version, and call the program by its name rather than by the path it was built at.
TEST_F(InstalledTree, EachProgramHasAManPageOfItsOwnOptions) {
  ASSERT_TRUE(HaveTool(VORLANE_GZIP, "gzip"));
  struct Case {
    std::string Program;
    std::vector<std::string> Mentions;
  };
  const std::vector<Case> cases = {
      {"vorlane-server", {"--help", "--version", "Load"}},
      {"vorlane-headless",
       {"--port", "--speed", "--drive", "--virtual", "--sync", "--version",
        "is taken from the file's folder", "/etc/vorlane/NAME.conf"}},
      {"vorlane-board",
       {"--port", "--speed", "--timeout", "stat", "read", "write", "dump", "restore", "bench"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Program);
    const fs::path page = Root() / "share/man/man1" / (c.Program + ".1.gz");
    ASSERT_TRUE(fs::is_regular_file(page));
    const TRunResult unpacked = test::Run(VORLANE_GZIP, {"-dc", page.string()});
    ASSERT_EQ(unpacked.Exit, 0) << unpacked.Err;
    // roff writes a hyphen as "\-"; as the reader sees it, it is "-".
    const std::string text = std::regex_replace(unpacked.Out, std::regex(R"(\\-)"), "-");
    std::string upper = c.Program;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_TRUE(Contains(text, ".TH " + upper + " \"1\"")) << text.substr(0, 400);
    EXPECT_TRUE(Contains(text, "\"" + c.Program + " " + Version + "\"")) << text.substr(0, 400);
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\.SH NAME\n)" + c.Program + " - \\w")))
        << text.substr(0, 600);
    for (const std::string& mention : c.Mentions)
      EXPECT_TRUE(Contains(text, mention)) << mention;
    // What --help does not tell: how it ends, how it is used, and the programs beside it.
    for (const char* section : {".SH \"EXIT STATUS\"\n", ".SH EXAMPLES\n", ".SH \"SEE ALSO\"\n"})
      EXPECT_TRUE(Contains(text, section)) << section;
    const std::string seeAlso = text.substr(std::min(text.find("SEE ALSO"), text.size()));
    for (const std::string& other : Programs)
      if (other != c.Program)
        EXPECT_TRUE(Contains(seeAlso, ".BR " + other + " (1)")) << other;
    EXPECT_FALSE(Contains(text, VORLANE_BUILD_DIR)) << "the page names the build folder";
  }
}

TEST_F(InstalledTree, DesktopEntryIsValidAndShowsTheInstalledIconOfTheWindow) {
  const fs::path entryPath = Root() / "share/applications/vorlane-server.desktop";
  ASSERT_TRUE(fs::is_regular_file(entryPath));
  ASSERT_TRUE(HaveTool(VORLANE_DESKTOP_FILE_VALIDATE, "desktop-file-utils"));
  const TRunResult validate = test::Run(VORLANE_DESKTOP_FILE_VALIDATE, {entryPath.string()});
  EXPECT_EQ(validate.Exit, 0);
  // Not even a hint: a desktop may act on any of them.
  EXPECT_EQ(validate.Out + validate.Err, "");

  const std::vector<TEntry> entries = IniEntries(ReadText(entryPath));
  const std::string group = "Desktop Entry";
  EXPECT_EQ(OnlyValueOf(entries, group, "Type"), "Application");
  EXPECT_EQ(OnlyValueOf(entries, group, "Name"), "Vorlane Serial Drive Server");
  EXPECT_EQ(OnlyValueOf(entries, group, "Terminal"), "false");
  // Started from the menu, the command is looked up on the PATH: it must be the installed window
  // program, which must start at all.
  const std::vector<std::string> exec = Words(OnlyValueOf(entries, group, "Exec"));
  ASSERT_FALSE(exec.empty());
  EXPECT_EQ(exec[0], "vorlane-server");
  EXPECT_TRUE(fs::is_regular_file(Root() / "bin" / exec[0]));

  // The icon by its theme name: the scalable one, and each fixed size where its folder says.
  const std::string icon = OnlyValueOf(entries, group, "Icon");
  ASSERT_FALSE(icon.empty());
  EXPECT_EQ(icon.find('/'), std::string::npos) << "a theme name, not a path";
  const fs::path hicolor = Root() / "share/icons/hicolor";
  const fs::path svg = hicolor / "scalable/apps" / (icon + ".svg");
  ASSERT_TRUE(fs::is_regular_file(svg));
  EXPECT_TRUE(Contains(ReadText(svg), "<svg")) << svg;
  int sizes = 0;
  for (const auto& folder : fs::directory_iterator(hicolor)) {
    std::smatch size;
    const std::string name = folder.path().filename().string();
    if (!std::regex_match(name, size, std::regex(R"((\d+)x(\d+))")))
      continue;
    SCOPED_TRACE(name);
    const fs::path png = folder.path() / "apps" / (icon + ".png");
    ASSERT_TRUE(fs::is_regular_file(png));
    EXPECT_EQ(PngSize(png), std::make_pair(std::uint32_t(std::stoul(size[1])),
                                           std::uint32_t(std::stoul(size[2]))));
    ++sizes;
  }
  EXPECT_GE(sizes, 1) << "no fixed-size icon for desktops that draw no SVG";
  // The window shows the same picture as the menu and the task bar.
  const fs::path png128 = hicolor / "128x128/apps" / (icon + ".png");
  ASSERT_TRUE(fs::is_regular_file(png128));
  EXPECT_EQ(ReadFile(png128), ReadFile(VORLANE_WINDOW_ICON))
      << "the window's icon and the installed one differ";
}

// Under a prefix of its own (/usr/local, a home) an install stays there: the service's files,
// which belong in /etc and /lib, come with the package alone.
TEST_F(InstalledTree, NothingIsInstalledOutsideThePrefix) {
  const std::string manifest = ReadText(fs::path(VORLANE_BUILD_DIR) / "install_manifest.txt");
  std::istringstream in(manifest);
  int files = 0;
  for (std::string line; std::getline(in, line); ++files)
    EXPECT_TRUE(line.starts_with(Root().string() + "/")) << line;
  EXPECT_GT(files, 0);
  EXPECT_FALSE(fs::exists(Root() / "lib/systemd")) << "a unit under the prefix reads /etc";
  // The stable name of one adapter is the operator's choice, with its serial number.
  EXPECT_TRUE(fs::is_regular_file(Root() / ExamplesDir / "61-vorlane-name.rules"));
}

// ---------------------------------------------------------------------------------------------
// cpack -G DEB into a scratch folder, once for the tests of one process.

class DebianPackage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Scratch = std::make_unique<TTempDir>();
    Pack =
        test::Run(VORLANE_CPACK,
                  {"-G", "DEB", "--config", std::string(VORLANE_BUILD_DIR) + "/CPackConfig.cmake",
                   "-B", Scratch->Path().string()},
                  ToolTimeoutMs);
    for (const auto& file : fs::directory_iterator(Scratch->Path()))
      if (file.path().extension() == ".deb")
        Debs.push_back(file.path());
    std::sort(Debs.begin(), Debs.end());
  }
  static void TearDownTestSuite() {
    Scratch.reset();
    Debs.clear();
  }
  void SetUp() override {
    ASSERT_TRUE(HaveTool(VORLANE_DPKG_DEB, "dpkg"));
    ASSERT_EQ(Pack.Exit, 0) << Pack.Out << Pack.Err;
    ASSERT_EQ(Debs.size(), 2u) << Pack.Out;
  }
  // The package file of `name`, or an empty path.
  static fs::path Deb(const std::string& name) {
    for (const fs::path& deb : Debs)
      if (deb.filename().string().starts_with(name + "_" + DebianVersion + "_"))
        return deb;
    return {};
  }
  static fs::path ScratchPath() { return Scratch->Path(); }

  static inline std::unique_ptr<TTempDir> Scratch;
  static inline TRunResult Pack;
  static inline std::vector<fs::path> Debs;
};

std::map<std::string, std::string> ControlOf(const fs::path& deb) {
  const TRunResult info = test::Run(VORLANE_DPKG_DEB, {"-f", deb.string()});
  std::map<std::string, std::string> control;
  std::istringstream in(info.Out);
  std::string key;
  for (std::string line; std::getline(in, line);) {
    std::smatch field;
    if (std::regex_match(line, field, std::regex(R"(([A-Za-z-]+): (.*))"))) {
      key = field[1];
      control[key] = field[2];
    } else if (!key.empty()) {
      control[key] += "\n" + line;
    }
  }
  return control;
}

// The package names in a Depends field: "libqt6core6 (>= 6.4.0)" and alternatives "a | b".
std::vector<std::string> PackageNames(const std::string& field) {
  std::vector<std::string> names;
  std::istringstream list(field);
  for (std::string item; std::getline(list, item, ',');)
    for (const std::string& word :
         Words(std::regex_replace(item, std::regex(R"(\([^)]*\)|\|)"), " ")))
      names.push_back(word);
  return names;
}

bool Names(const std::vector<std::string>& depends, const std::string& library) {
  // Debian 13 renamed the Qt libraries with a t64 suffix; either name is the library.
  return std::any_of(depends.begin(), depends.end(), [&](const std::string& name) {
    return name == library || name == library + "t64";
  });
}

// dpkg -i on a machine without Qt must pull in every library the programs link, and for the
// window the platform plugins, which no library names but without which it cannot show. The
// headless package must not pull in the desktop: a Raspberry Pi without a display takes it alone.
TEST_F(DebianPackage, ControlNamesEachPackageAndOnlyTheQtItNeeds) {
  struct Case {
    std::string Package;
    std::vector<std::string> Needed, Unwanted;
  };
  const Case cases[] = {
      {"vorlane-server",
       {"libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6serialport6", "qt6-qpa-plugins",
        "libc6"},
       {}},
      {"vorlane-headless",
       {"libqt6core6", "libqt6network6", "libqt6serialport6", "libc6"},
       {"libqt6gui6", "libqt6widgets6", "qt6-qpa-plugins", "libgl1", "libglx0", "libopengl0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Package);
    ASSERT_FALSE(Deb(c.Package).empty()) << Pack.Out;
    std::map<std::string, std::string> control = ControlOf(Deb(c.Package));
    EXPECT_EQ(control["Package"], c.Package);
    EXPECT_EQ(control["Version"], DebianVersion);
    EXPECT_FALSE(control["Maintainer"].empty());
    // A summary of its own, then prose; a ";" is a CMake list that leaked into it.
    const std::string description = control["Description"];
    EXPECT_TRUE(Contains(description.substr(0, description.find('\n')),
                         c.Package == "vorlane-server" ? "in a window" : "without a window"))
        << description;
    EXPECT_FALSE(Contains(description, ";")) << description;
    const std::vector<std::string> depends = PackageNames(control["Depends"]);
    for (const std::string& needed : c.Needed)
      EXPECT_TRUE(Names(depends, needed)) << needed << " missing: " << control["Depends"];
    for (const std::string& unwanted : c.Unwanted)
      EXPECT_FALSE(Names(depends, unwanted)) << unwanted << " needless: " << control["Depends"];
  }
}

TEST_F(DebianPackage, EachHoldsItsShareUnderUsrAndItsProgramsRun) {
  struct Case {
    std::string Package;
    std::vector<std::string> Programs, Files;
  };
  const Case cases[] = {
      {"vorlane-server",
       {"vorlane-server"},
       {"./usr/share/applications/vorlane-server.desktop",
        "./usr/share/icons/hicolor/scalable/apps/vorlane-server.svg"}},
      {"vorlane-headless",
       {"vorlane-headless", "vorlane-board"},
       {"./lib/systemd/system/vorlane-headless.service",
        "./lib/systemd/system/vorlane-headless@.service",
        "./lib/udev/rules.d/60-vorlane-headless.rules", "./etc/vorlane/headless.conf",
        "./usr/share/doc/vorlane-headless/examples/61-vorlane-name.rules"}},
  };
  // Beyond /usr, the service's files alone, where Debian 12 looks for a package's: its units,
  // its udev rule and its configuration.
  const std::vector<std::string> systemPlaces = {
      "./etc/",      "./etc/vorlane/",     "./lib/", "./lib/systemd/", "./lib/systemd/system/",
      "./lib/udev/", "./lib/udev/rules.d/"};
  std::map<std::string, std::string> owner;  // file to package, to find one in both
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Package);
    const TRunResult contents = test::Run(VORLANE_DPKG_DEB, {"-c", Deb(c.Package).string()});
    ASSERT_EQ(contents.Exit, 0) << contents.Err;
    std::vector<std::string> files;
    std::istringstream in(contents.Out);
    for (std::string line; std::getline(in, line);) {
      const std::vector<std::string> fields = Words(line);
      if (!fields.empty())
        files.push_back(fields.back());
    }
    std::vector<std::string> expected = c.Files;
    expected.push_back("./usr/share/doc/" + c.Package + "/copyright");
    expected.push_back("./usr/share/doc/" + c.Package + "/changelog.Debian.gz");
    // The user's guide, which vorlane-headless's advice and the example configuration name.
    expected.push_back("./usr/share/doc/" + c.Package + "/guide.md");
    for (const std::string& program : c.Programs) {
      expected.push_back("./usr/bin/" + program);
      expected.push_back("./usr/share/man/man1/" + program + ".1.gz");
    }
    for (const std::string& file : expected)
      EXPECT_NE(std::find(files.begin(), files.end(), file), files.end()) << file;
    for (const std::string& file : files) {
      // Nothing outside /usr but the service's, nothing of the build machine's paths.
      const bool systemFile =
          c.Package == "vorlane-headless" &&
          (std::find(expected.begin(), expected.end(), file) != expected.end() ||
           std::find(systemPlaces.begin(), systemPlaces.end(), file) != systemPlaces.end());
      EXPECT_TRUE(file == "./" || file.starts_with("./usr/") || systemFile) << file;
      EXPECT_FALSE(Contains(file, "/local/")) << file;
      // dpkg refuses to install two packages that hold the same file.
      if (!file.ends_with("/")) {
        EXPECT_FALSE(owner.contains(file)) << file << " is in " << owner[file] << " too";
        owner[file] = c.Package;
      }
    }

    const fs::path root = ScratchPath() / c.Package;
    const TRunResult extract =
        test::Run(VORLANE_DPKG_DEB, {"-x", Deb(c.Package).string(), root.string()});
    ASSERT_EQ(extract.Exit, 0) << extract.Err;
    for (const std::string& program : c.Programs) {
      SCOPED_TRACE(program);
      const TRunResult run = VersionOf(root / "usr/bin" / program);
      EXPECT_EQ(run.Exit, 0) << run.Err;
      EXPECT_EQ(run.Out, program + " " + Version + "\n");
    }
    const std::string copyright = ReadText(root / "usr/share/doc" / c.Package / "copyright");
    EXPECT_TRUE(copyright.starts_with(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        << copyright;
    EXPECT_TRUE(Contains(copyright, "\nLicense: Expat\n")) << copyright;
    const TRunResult changelog =
        test::Run(VORLANE_GZIP,
                  {"-dc", (root / "usr/share/doc" / c.Package / "changelog.Debian.gz").string()});
    EXPECT_TRUE(changelog.Out.starts_with(c.Package + " (" + DebianVersion + ") "))
        << changelog.Out;
    // The guide as the sources have it, not a stale copy, with the section on images that the
    // advice for a missing image sends the reader to.
    const fs::path guide = root / "usr/share/doc" / c.Package / "guide.md";
    ASSERT_TRUE(fs::is_regular_file(guide));
    const std::string guideText = ReadText(guide);
    EXPECT_EQ(guideText, ReadText(VORLANE_GUIDE)) << guide;
    EXPECT_TRUE(Contains(guideText, "\n## Images\n")) << guide;
  }
}

// Each udev rule of a rules file as KEY or KEY{attribute} and operator to value. Every rule must
// be a comma-separated list of them with quoted values: udev skips a line it cannot read, so a
// typo would only show as a rule that never fires.
std::vector<std::map<std::string, std::string>> UdevRules(const std::string& text) {
  const std::regex token(R"(\s*([A-Z_]+(\{[^}]+\})?)\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)\"\s*)");
  std::vector<std::map<std::string, std::string>> rules;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#')
      continue;
    std::map<std::string, std::string> rule;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, ',');) {
      std::smatch parts;
      EXPECT_TRUE(std::regex_match(field, parts, token)) << field << " in " << line;
      rule[std::string(parts[1]) + std::string(parts[3])] = parts[4];
    }
    rules.push_back(rule);
  }
  return rules;
}

// The package's own files as dpkg unpacks them, under a scratch root.
class InstalledService : public DebianPackage {
 protected:
  void SetUp() override {
    DebianPackage::SetUp();
    if (HasFatalFailure())
      return;
    RootDir = ScratchPath() / "service-root";
    if (!fs::exists(RootDir)) {
      const TRunResult extract =
          test::Run(VORLANE_DPKG_DEB, {"-x", Deb("vorlane-headless").string(), RootDir.string()});
      ASSERT_EQ(extract.Exit, 0) << extract.Err;
      const TRunResult control = test::Run(
          VORLANE_DPKG_DEB,
          {"-e", Deb("vorlane-headless").string(), (ScratchPath() / "service-control").string()});
      ASSERT_EQ(control.Exit, 0) << control.Err;
    }
  }
  fs::path RootDir;
};

// systemd reads the units as written (an unknown key is said and ignored, a unit that would not
// start is said), each starts the packaged program on its configuration, and each is what the
// maintainer scripts and the README's steps take it for.
TEST_F(InstalledService, UnitsAreWhereSystemdLooksAndStartTheServerOnItsConfiguration) {
  struct Case {
    std::string Unit, VerifiedAs, Config;
  };
  const Case cases[] = {
      {"vorlane-headless.service", "vorlane-headless.service", "/etc/vorlane/headless.conf"},
      {"vorlane-headless@.service", "vorlane-headless@board2.service", "/etc/vorlane/%i.conf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Unit);
    const fs::path unitPath = RootDir / "lib/systemd/system" / c.Unit;
    ASSERT_TRUE(fs::is_regular_file(unitPath));
    const std::vector<TEntry> unit = IniEntries(ReadText(unitPath));
    const std::vector<std::string> expectedExec{"/usr/bin/vorlane-headless", "--config", c.Config};
    EXPECT_EQ(Words(OnlyValueOf(unit, "Service", "ExecStart")), expectedExec);
    // The program tells systemd when it serves, and what its port does.
    EXPECT_EQ(OnlyValueOf(unit, "Service", "Type"), "notify");
    EXPECT_EQ(OnlyValueOf(unit, "Service", "NotifyAccess"), "main");
    EXPECT_EQ(OnlyValueOf(unit, "Service", "ExecReload"), "/bin/kill -HUP $MAINPID");
    // The state folder holds the library and each configuration's state file (named after it).
    EXPECT_EQ(OnlyValueOf(unit, "Service", "StateDirectory"), "vorlane");
    EXPECT_EQ(OnlyValueOf(unit, "Service", "User"), "vorlane");
    const std::vector<std::string> groups =
        Words(OnlyValueOf(unit, "Service", "SupplementaryGroups"));
    EXPECT_NE(std::find(groups.begin(), groups.end(), "dialout"), groups.end());
    EXPECT_EQ(OnlyValueOf(unit, "Service", "Restart"), "on-failure");
    // A configuration that cannot be served as it stands is not restarted every RestartSec.
    EXPECT_EQ(OnlyValueOf(unit, "Service", "RestartPreventExitStatus"), "2");
    EXPECT_EQ(OnlyValueOf(unit, "Unit", "StartLimitIntervalSec"), "0");
    EXPECT_EQ(OnlyValueOf(unit, "Service", "ProtectSystem"), "strict");
    for (const char* hidesDevices : {"PrivateDevices", "DeviceAllow", "ProtectClock"})
      EXPECT_TRUE(ValuesOf(unit, "Service", hidesDevices).empty()) << hidesDevices;
    EXPECT_EQ(OnlyValueOf(unit, "Install", "WantedBy"), "multi-user.target");

    ASSERT_TRUE(HaveTool(VORLANE_SYSTEMD_ANALYZE, "systemd"));
    // An instance of the template is what systemd verifies.
    const fs::path verified = ScratchPath() / "verify" / c.VerifiedAs;
    fs::create_directories(verified.parent_path());
    fs::copy_file(unitPath, verified, fs::copy_options::overwrite_existing);
    const TRunResult verify =
        test::Run(VORLANE_SYSTEMD_ANALYZE, {"verify", "--man=no", verified.string()});
    std::istringstream said(verify.Out + verify.Err);
    for (std::string line; std::getline(said, line);)
      // The one thing this machine lacks: the package is unpacked, not installed.
      if (!Contains(line, "Command /usr/bin/vorlane-headless is not executable"))
        ADD_FAILURE() << line;
  }
}

// The configuration as it comes serves with nothing edited: every key is one the program takes,
// its password file is the one beside it (where the package makes it), and started on it, with
// a pseudo-terminal for the adapter, a loopback web page and a library of the test's own, the
// server serves.
TEST_F(InstalledService, TheShippedConfigurationIsAConffileThatServesAsItComes) {
  EXPECT_EQ(ReadText(ScratchPath() / "service-control/conffiles"), "/etc/vorlane/headless.conf\n");
  const fs::path config = RootDir / "etc/vorlane/headless.conf";
  ASSERT_TRUE(fs::is_regular_file(config));
  const std::vector<TEntry> entries = IniEntries(ReadText(config));
  EXPECT_EQ(OnlyValueOf(entries, "", "port "), " auto");
  EXPECT_EQ(OnlyValueOf(entries, "", "images "), " /var/lib/vorlane/images");
  EXPECT_EQ(OnlyValueOf(entries, "", "web-password-file "), " web-password");
  const std::string password = "correct horse";
  { std::ofstream(RootDir / "etc/vorlane/web-password") << password << "\n"; }
  TTempDir library;
  TChild server((RootDir / "usr/bin/vorlane-headless").string(),
                {"--config", config.string(), "--virtual", "--images", library.Path().string(),
                 "--web", "127.0.0.1:0"});
  std::string said;
  for (int line = 0; line < 6; ++line) {
    const std::optional<std::string> next = server.ReadLine(10000);
    if (!next)
      break;
    said += *next + "\n";
    if (Contains(*next, "web page at"))
      break;
  }
  EXPECT_TRUE(Contains(said, "vorlane-headless: serving /dev/pts/")) << said << server.Err();
  EXPECT_TRUE(Contains(said, "(password required)")) << said << server.Err();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(10000), 0) << server.Err();
}

// The rule needs no edit: the latency of every FTDI adapter, ModemManager kept away from the
// common chips' ports; and the stable name, the operator's choice, needs just the one serial
// number, as udev has it for the adapter alone.
TEST_F(InstalledService, UdevRulesLowerTheLatencyKeepModemManagerAwayAndNameOnRequest) {
  const auto rules = UdevRules(ReadText(RootDir / "lib/udev/rules.d/60-vorlane-headless.rules"));
  auto Find = [&](const std::string& key, const std::string& value) {
    return std::find_if(rules.begin(), rules.end(),
                        [&](auto& rule) { return rule.contains(key) && rule.at(key) == value; });
  };
  const auto latency = Find("ATTR{latency_timer}=", "1");
  ASSERT_NE(latency, rules.end());
  EXPECT_EQ(latency->at("SUBSYSTEM=="), "usb-serial");
  EXPECT_EQ(latency->at("DRIVER=="), "ftdi_sio");
  EXPECT_FALSE(latency->contains("ATTRS{serial}==")) << "every FTDI adapter, no edit";
  std::set<std::string> ignored;
  for (const auto& rule : rules)
    if (rule.contains("ENV{ID_MM_DEVICE_IGNORE}=")) {
      EXPECT_EQ(rule.at("ENV{ID_MM_DEVICE_IGNORE}="), "1");
      EXPECT_EQ(rule.at("SUBSYSTEM=="), "tty");
      ignored.insert(rule.at("ATTRS{idVendor}=="));
    }
  // FTDI, CH340, CP210x and PL2303.
  EXPECT_EQ(ignored, (std::set<std::string>{"0403", "1a86", "10c4", "067b"}));
  for (const auto& rule : rules)
    for (const auto& [key, value] : rule)
      EXPECT_FALSE(Contains(value, "XXXX")) << key << " is a placeholder";

  const auto named = UdevRules(
      ReadText(RootDir / "usr/share/doc/vorlane-headless/examples/61-vorlane-name.rules"));
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].at("SYMLINK+="), "vorlane");
  EXPECT_EQ(named[0].at("SUBSYSTEM=="), "tty");
  EXPECT_EQ(named[0].at("ENV{ID_SERIAL_SHORT}=="), "XXXXXXXX");
}

// The maintainer scripts are what dpkg runs as root on the user's machine: each must be a
// shell script that the shell reads, executable, and stop at the first failed step.
TEST_F(InstalledService, MaintainerScriptsAreShellScriptsDpkgCanRun) {
  for (const char* script : {"postinst", "prerm", "postrm"}) {
    SCOPED_TRACE(script);
    const fs::path path = ScratchPath() / "service-control" / script;
    ASSERT_TRUE(fs::is_regular_file(path));
    EXPECT_NE(fs::status(path).permissions() & fs::perms::others_exec, fs::perms::none);
    const std::string text = ReadText(path);
    EXPECT_TRUE(text.starts_with("#!/bin/sh\n")) << text.substr(0, 40);
    EXPECT_TRUE(Contains(text, "\nset -e\n"));
    const TRunResult syntax = test::Run("/bin/sh", {"-n", path.string()});
    EXPECT_EQ(syntax.Exit, 0) << syntax.Err;
  }
}

// lintian is what Debian holds a package to: an error (an "E:" line) fails. Its warnings are
// listed in the README with the reason each is left.
TEST_F(DebianPackage, LintianFindsNoErrors) {
  ASSERT_TRUE(HaveTool(VORLANE_LINTIAN, "lintian"));
  for (const fs::path& deb : Debs) {
    SCOPED_TRACE(deb.filename().string());
    const TRunResult run = test::Run(VORLANE_LINTIAN, {deb.string()}, ToolTimeoutMs);
    ASSERT_TRUE(run.Exit.has_value());
    std::istringstream in(run.Out);
    for (std::string line; std::getline(in, line);)
      EXPECT_FALSE(line.starts_with("E: ")) << line;
    // 1 for an error; 2 when lintian itself could not check the package.
    EXPECT_EQ(*run.Exit, 0) << run.Out << run.Err;
  }
}

}  // namespace
}  // namespace vorlane::test
