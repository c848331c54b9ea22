// The programs installed as a Linux system gets them: a real `cmake --install` of this build into
// a scratch prefix, and a real Debian package made by cpack from it. What is checked is what a
// user, a desktop, systemd, udev and dpkg rely on, not merely that files exist.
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
      {"vorlane-headless", {"--port", "--speed", "--drive", "--virtual", "--sync", "--version"}},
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

// The example unit must start the installed server as written, keep trying for as long as it
// takes, and leave it able to reach the adapter and to write the images it names.
TEST_F(InstalledTree, ServiceExampleStartsTheServerAndNeverGivesUp) {
  const fs::path unitPath = Root() / ExamplesDir / "vorlane-headless.service";
  ASSERT_TRUE(fs::is_regular_file(unitPath));
  const std::vector<TEntry> unit = IniEntries(ReadText(unitPath));

  const std::vector<std::string> exec = Words(OnlyValueOf(unit, "Service", "ExecStart"));
  ASSERT_FALSE(exec.empty());
  EXPECT_EQ(fs::path(exec[0]).filename(), "vorlane-headless");
  // It reads the configuration the README has the example copied to, which must be one the
  // program takes: with the placeholder port and image it fails to start (1), never on its
  // options or the file (2).
  const std::vector<std::string> expectedExec{"--config", "/etc/vorlane/headless.conf"};
  ASSERT_EQ(std::vector<std::string>(exec.begin() + 1, exec.end()), expectedExec);
  const fs::path configPath = Root() / ExamplesDir / "headless.conf";
  ASSERT_TRUE(fs::is_regular_file(configPath));
  const TRunResult run =
      test::Run((Root() / "bin/vorlane-headless").string(), {"--config", configPath.string()});
  EXPECT_EQ(run.Exit, 1) << run.Out << run.Err;
  // What it could not open is the placeholder image, or on a machine that has one, the port.
  EXPECT_TRUE(Contains(run.Err, "Cannot open file /srv/vorlane/") ||
              Contains(run.Err, "cannot open port /dev/serial/by-id/"))
      << run.Err;
  // systemctl reload reads it again; the mounts changed while serving are kept in the state
  // folder systemd makes writable for the service.
  EXPECT_EQ(OnlyValueOf(unit, "Service", "ExecReload"), "/bin/kill -HUP $MAINPID");
  EXPECT_EQ(OnlyValueOf(unit, "Service", "StateDirectory"), "vorlane");

  EXPECT_EQ(OnlyValueOf(unit, "Service", "Restart"), "on-failure");
  EXPECT_FALSE(OnlyValueOf(unit, "Service", "RestartSec").empty());
  // Without it systemd stops restarting after five failures in ten seconds: an adapter that is
  // late at boot would leave the board unserved.
  EXPECT_EQ(OnlyValueOf(unit, "Unit", "StartLimitIntervalSec"), "0");
  const std::vector<std::string> groups =
      Words(OnlyValueOf(unit, "Service", "SupplementaryGroups"));
  EXPECT_NE(std::find(groups.begin(), groups.end(), "dialout"), groups.end());

  // Everything is read-only but ReadWritePaths, so each image must lie under one of them.
  EXPECT_EQ(OnlyValueOf(unit, "Service", "ProtectSystem"), "strict");
  const std::vector<std::string> writable = Words(OnlyValueOf(unit, "Service", "ReadWritePaths"));
  int drives = 0;
  for (const TEntry& drive : IniEntries(ReadText(configPath))) {
    if (drive.Section != "drives")
      continue;
    ++drives;
    const std::string image = drive.Value.substr(drive.Value.find_first_not_of(' '));
    SCOPED_TRACE(image);
    EXPECT_TRUE(std::any_of(writable.begin(), writable.end(), [&](const std::string& dir) {
      return image.starts_with(dir.back() == '/' ? dir : dir + "/");
    }));
  }
  EXPECT_GE(drives, 1);
  // Each of these takes the adapter away from the service.
  for (const char* hidesDevices : {"PrivateDevices", "DeviceAllow", "ProtectClock"}) {
    for (const std::string& value : ValuesOf(unit, "Service", hidesDevices))
      EXPECT_TRUE(value == "no" || value == "false" || value == "0")
          << hidesDevices << "=" << value;
  }
  EXPECT_FALSE(OnlyValueOf(unit, "Install", "WantedBy").empty());
}

TEST_F(InstalledTree, UdevRuleNamesTheAdapterAndLowersItsLatency) {
  const fs::path rulesPath = Root() / ExamplesDir / "99-vorlane.rules";
  ASSERT_TRUE(fs::is_regular_file(rulesPath));
  // Every rule a comma-separated list of KEY or KEY{attribute}, an operator and a quoted value;
  // udev skips a line it cannot read, so a typo would only show as a rule that never fires.
  const std::regex token(R"(\s*([A-Z_]+(\{[^}]+\})?)\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)\"\s*)");
  std::vector<std::map<std::string, std::string>> rules;
  std::istringstream in(ReadText(rulesPath));
  for (std::string line; std::getline(in, line);) {
    if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#')
      continue;
    SCOPED_TRACE(line);
    std::map<std::string, std::string> rule;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, ',');) {
      std::smatch parts;
      ASSERT_TRUE(std::regex_match(field, parts, token)) << field;
      rule[std::string(parts[1]) + std::string(parts[3])] = parts[4];
    }
    rules.push_back(rule);
  }
  auto Find = [&](const std::string& key, const std::string& value) {
    return std::find_if(rules.begin(), rules.end(),
                        [&](auto& rule) { return rule.contains(key) && rule.at(key) == value; });
  };
  const auto name = Find("SYMLINK+=", "vorlane");
  ASSERT_NE(name, rules.end());
  EXPECT_EQ(name->at("SUBSYSTEM=="), "tty");
  const auto latency = Find("ATTR{latency_timer}=", "1");
  ASSERT_NE(latency, rules.end());
  EXPECT_EQ(latency->at("SUBSYSTEM=="), "usb-serial");
  EXPECT_EQ(latency->at("DRIVER=="), "ftdi_sio");
  // Both rules mean the same adapter.
  for (const char* match : {"ATTRS{idVendor}==", "ATTRS{idProduct}==", "ATTRS{serial}=="}) {
    ASSERT_TRUE(name->contains(match)) << match;
    EXPECT_EQ(latency->contains(match) ? latency->at(match) : "", name->at(match)) << match;
  }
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
       {"./usr/share/doc/vorlane-headless/examples/vorlane-headless.service",
        "./usr/share/doc/vorlane-headless/examples/headless.conf",
        "./usr/share/doc/vorlane-headless/examples/99-vorlane.rules"}},
  };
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
      // Nothing outside /usr, nothing of the build machine's paths.
      EXPECT_TRUE(file == "./" || file.starts_with("./usr/")) << file;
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
