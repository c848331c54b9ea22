// The configuration file read as the command line is: every option by its long name, the drives
// in [drives], the command line winning, and each bad line said with the file and line.
#include "headless_options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core_support.h"

namespace vorlane {
namespace {

// Runs ParseHeadlessOptions on argument lists and on configuration files written to a temporary
// folder, then checks three results: the outcome, the message and the options filled in. Parse
// gathers those three into one TParsed, so a test can look at whichever it needs. The tables hold
// one file text per row, and each row rewrites headless.conf before parsing it. Accepted files are
// compared option by option, refused ones by how their message begins. The relative path test also
// moves the working directory, which the whole process shares, so it must put it back before
// anything can end the test.
struct TParsed {
  TCommandLine Outcome;
  QString Message;
  THeadlessOptions Options;
};

// Each call starts from a new TParsed, so no setting left by one case can reach the next. The list
// must begin with the program's name, as argv does, which is why the callers put
// "vorlane-headless" first.
TParsed Parse(const QStringList& arguments) {
  TParsed parsed;
  parsed.Outcome = ParseHeadlessOptions(arguments, parsed.Options, parsed.Message);
  return parsed;
}

using TDrives = std::vector<std::pair<int, QString>>;

// Each row is a whole file plus the arguments that follow --config, with the options expected from
// both together. A row that sets no speed expects DefaultLineSpeed, and a virtual row expects an
// empty port.
TEST(HeadlessConfig, EachOptionDrivesAndCommentsReadAsTheCommandLineWouldBe) {
  test::TTempDir dir;
  struct Case {
    const char* name;
    std::string file;
    QStringList commandLine;  // after --config FILE
    QString port;
    bool isVirtual, sync, trace;
    qint32 speed;
    // Compared as a vector, so order counts: the file's drives come first, in the order of their
    // lines (12 before 5 in the second row), then the command line's. In the third row the file
    // gives drives 0 and 1, and "00=/cli/zero.dsk" reads as drive 0, so the file's entry for 0
    // goes and what is left is 1, then 0.
    TDrives drives;
    std::set<int> writeProtected;
  };
  // The last two rows show that --port and --virtual replace each other across the two sources.
  // Within one file the same pair is an error, as the table of bad lines in the next test has it.
  const Case cases[] = {
      {"every option",
       "port = /dev/serial/by-id/usb-FTDI-if00-port0\nspeed = 460800\nsync = true\ntrace\n"
       "write-protect = 3\n[drives]\n0 = /srv/vorlane/cpm.dsk\n3 = /srv/vorlane/ro.dsk\n",
       {},
       "/dev/serial/by-id/usb-FTDI-if00-port0",
       false,
       true,
       true,
       460800,
       {{0, "/srv/vorlane/cpm.dsk"}, {3, "/srv/vorlane/ro.dsk"}},
       {3}},
      {"comments, blank lines, spaces, quotes and a false flag",
       "# the board's line\n; also a comment\n\n   virtual   =   yes  \nsync = off\n"
       "[drives]\n  12 = \"/srv/with space /a.dsk\"\n5=/srv/#hash;semi.dsk\n",
       {},
       "",
       true,
       false,
       false,
       DefaultLineSpeed,
       {{12, "/srv/with space /a.dsk"}, {5, "/srv/#hash;semi.dsk"}},
       {}},
      {"the command line wins: its port, speed and drive 0; the file's drive 1 stays",
       "port = ttyUSB0\nspeed = 460800\n[drives]\n0 = /file/zero.dsk\n1 = /file/one.dsk\n",
       {"--port", "ttyS1", "--speed", "9600", "--drive", "00=/cli/zero.dsk"},
       "ttyS1",
       false,
       false,
       false,
       9600,
       {{1, "/file/one.dsk"}, {0, "/cli/zero.dsk"}},
       {}},
      {"--virtual on the command line replaces the file's port",
       "port = ttyUSB0\n",
       {"--virtual"},
       "",
       true,
       false,
       false,
       DefaultLineSpeed,
       {},
       {}},
      {"--port on the command line replaces the file's virtual",
       "virtual = true\n",
       {"--port", "ttyACM0"},
       "ttyACM0",
       false,
       false,
       false,
       DefaultLineSpeed,
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir.File("headless.conf", test::Bytes(c.file.begin(), c.file.end()));
    // The row's own arguments come after --config and its file, so this shows that the command
    // line wins when it stands last; the opposite order is not tried here.
    const TParsed parsed =
        Parse(QStringList{"vorlane-headless", "--config", QString::fromStdString(file.string())} +
              c.commandLine);
    // A failed ASSERT leaves the whole test, not just this round of the loop, so the rows after it
    // do not run. The options below would mean little if the parse had not ended in Run.
    ASSERT_EQ(parsed.Outcome, TCommandLine::Run) << parsed.Message.toStdString();
    EXPECT_EQ(parsed.Options.Config.toStdString(), file.string());
    EXPECT_EQ(parsed.Options.Port, c.port);
    EXPECT_EQ(parsed.Options.Virtual, c.isVirtual);
    EXPECT_EQ(parsed.Options.Sync, c.sync);
    EXPECT_EQ(parsed.Options.Trace, c.trace);
    EXPECT_EQ(parsed.Options.Speed, c.speed);
    EXPECT_EQ(parsed.Options.Drives, c.drives);
    EXPECT_EQ(parsed.Options.WriteProtected, c.writeProtected);
  }
}

TEST(HeadlessConfig, BadLinesAndUnreadableFilesAreSaidWithTheFileAndLine) {
  test::TTempDir dir;
  const std::string conf = (dir.Path() / "headless.conf").string();
  struct Case {
    const char* name;
    std::string file;
    std::string message;  // CONF stands for the file's path
  };
  const Case cases[] = {
      {"unknown key", "virtual\nfrobnicate = 3\n", "CONF:2: unknown key 'frobnicate'"},
      {"a short option's name", "h\n", "CONF:1: unknown key 'h'"},
      {"help is no setting", "virtual\nhelp = true\n", "CONF:2: unknown key 'help'"},
      {"a file naming another", "config = /etc/other.conf\n",
       "CONF:1: a configuration file cannot name another"},
      {"a flag with a value that is no truth", "virtual\nsync = maybe\n",
       "CONF:2: 'sync' is true or false, not 'maybe'"},
      {"an option without its value", "virtual\n\nspeed\n", "CONF:3: 'speed' needs a value"},
      {"an option with an empty value", "port =\n", "CONF:1: 'port' needs a value"},
      {"speed not in the table", "virtual\n# speed\nspeed = 115200\n",
       "CONF:3: Speed '115200' is not one of 403200"},
      {"drive outside the sixteen", "virtual\n[drives]\n16 = /a.dsk\n",
       "CONF:3: Drive '16' is outside 0 to 15"},
      {"drive given twice", "virtual\n[drives]\n1 = /a.dsk\n01 = /b.dsk\n",
       "CONF:4: Drive 1 is given more than once"},
      {"drive without a path", "virtual\n[drives]\n2\n", "CONF:3: '2' in [drives] needs a value"},
      {"unknown section", "virtual\n[images]\n0 = /a.dsk\n", "CONF:3: unknown section [images]"},
      {"an option below the drives", "virtual\n[drives]\n0 = /a.dsk\ntrace = true\n",
       "CONF:4: 'trace' is an option: options go above the [drives] section"},
      {"broken section header", "virtual\n[drives\n", "CONF:2: '[drives' is no [section]"},
      {"write-protect of a drive outside", "virtual\nwrite-protect = 20\n",
       "CONF:2: Drive '20' is outside 0 to 15"},
      {"port twice", "port = ttyS0\nport = ttyS1\n", "CONF:2: --port is given more than once"},
      {"port and virtual both", "port = ttyS0\nvirtual = true\n",
       "CONF:2: --port and --virtual exclude each other"},
      {"a key with a space", "write protect = 1\n",
       "CONF:1: 'write protect = 1' is not KEY = VALUE"},
      {"no port anywhere", "speed = 9600\n", "Say where the board is"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.File("headless.conf", test::Bytes(c.file.begin(), c.file.end()));
    const TParsed parsed = Parse({"vorlane-headless", "--config", QString::fromStdString(conf)});
    EXPECT_EQ(parsed.Outcome, TCommandLine::Error);
    std::string message = c.message;
    if (message.starts_with("CONF"))
      message.replace(0, 4, conf);
    // rfind with position 0 can match at the start alone, so this asks whether the message begins
    // with the expected text. The speed row relies on it: its text stops at 403200, and whatever
    // follows in the message is left open.
    EXPECT_EQ(parsed.Message.toStdString().rfind(message, 0), 0u) << parsed.Message.toStdString();
    EXPECT_EQ(parsed.Message.count('\n'), 0) << "one line";
  }

  // A file that is not there, or not readable, or not text.
  const std::string missing = (dir.Path() / "missing.conf").string();
  TParsed parsed = Parse({"vorlane-headless", "--config", QString::fromStdString(missing)});
  EXPECT_EQ(parsed.Outcome, TCommandLine::Error);
  EXPECT_EQ(parsed.Message.toStdString(),
            missing + ": cannot read the configuration: No such file or directory");
  // A folder given as the file must be refused too. Only the beginning of the message is checked,
  // not the reason after it.
  parsed = Parse({"vorlane-headless", "--config", QString::fromStdString(dir.Path().string())});
  EXPECT_EQ(parsed.Outcome, TCommandLine::Error);
  EXPECT_NE(parsed.Message.toStdString().find(dir.Path().string() + ": cannot read"),
            std::string::npos)
      << parsed.Message.toStdString();
  // A FIFO would hold the start (or a reload) up until someone wrote to it; /dev/zero never
  // ends.
  const auto fifo = dir.Path() / "fifo.conf";
  // Without the FIFO the loop below would meet a missing file and fail for another reason, so the
  // test stops here if it cannot be made.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& odd : {fifo.string(), std::string("/dev/zero")}) {
    parsed = Parse({"vorlane-headless", "--config", QString::fromStdString(odd)});
    EXPECT_EQ(parsed.Outcome, TCommandLine::Error);
    EXPECT_EQ(parsed.Message.toStdString(),
              odd + ": cannot read the configuration: not a regular file");
  }
  // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so this file cannot pass as text,
  // whatever surrounds them.
  dir.File("binary.conf", {'v', 'i', 0xFF, 0xFE, '\n'});
  const std::string binary = (dir.Path() / "binary.conf").string();
  parsed = Parse({"vorlane-headless", "--config", QString::fromStdString(binary)});
  EXPECT_EQ(parsed.Message.toStdString(), binary + ": the configuration is not UTF-8 text");
  // Root reads a file whatever its mode bits say, so under root the refusal expected here would
  // not come, and the step is left out.
  if (::geteuid() != 0) {
    const auto locked = dir.File("locked.conf", {'v', '\n'});
    ::chmod(locked.c_str(), 0);
    parsed = Parse({"vorlane-headless", "--config", QString::fromStdString(locked.string())});
    EXPECT_EQ(parsed.Message.toStdString(),
              locked.string() + ": cannot read the configuration: Permission denied");
  }
}

// A service starts in /, a user in any folder: a relative path in the file means the same file
// for both, the one beside the configuration, whether the file is named by a relative path or
// an absolute one. The command line's own relative paths stay the caller's.
TEST(HeadlessConfig, RelativePathsInTheFileAreTakenFromItsFolder) {
  test::TTempDir dir;
  const std::string text =
      "virtual\nimages = ./library\nweb = 127.0.0.1:0\nweb-password-file = secret\n"
      "drive = 3=../up.dsk\n[drives]\n0 = library/system.dsk\n1 = ./work.dsk\n"
      "2 = /srv/vorlane/abs.dsk\n4 = \"with space.dsk\"\n";
  std::filesystem::create_directory(dir.Path() / "hl");
  const auto file = dir.File("hl/rel.conf", test::Bytes(text.begin(), text.end()));
  const QString folder = QString::fromStdString((dir.Path() / "hl").string());
  // The working directory belongs to the process, not to this test. It is kept here and restored
  // right after each parse, ahead of the ASSERT, so that a failure cannot leave later tests in
  // another folder.
  const std::filesystem::path before = std::filesystem::current_path();
  for (const bool relativeName : {false, true}) {
    SCOPED_TRACE(relativeName ? "named from the folder above" : "named by its absolute path");
    // Read from elsewhere than the file's folder, as systemd would.
    std::filesystem::current_path(relativeName ? dir.Path() : std::filesystem::path("/"));
    const QString name =
        relativeName ? QStringLiteral("hl/rel.conf") : QString::fromStdString(file.string());
    const TParsed parsed =
        Parse({"vorlane-headless", "--config", name, "--web-password-file", "mine"});
    std::filesystem::current_path(before);
    ASSERT_EQ(parsed.Outcome, TCommandLine::Run) << parsed.Message.toStdString();
    // The drive option stands above [drives], so drive 3 comes first. Paths are joined to the
    // folder rather than fully resolved: "./work.dsk" loses its "./", but "../up.dsk" keeps its
    // ".." behind the folder's name. The absolute path of drive 2 stays as written, and the quotes
    // around drive 4's path are gone.
    const TDrives expected = {{3, folder + "/../up.dsk"},
                              {0, folder + "/library/system.dsk"},
                              {1, folder + "/work.dsk"},
                              {2, "/srv/vorlane/abs.dsk"},
                              {4, folder + "/with space.dsk"}};
    EXPECT_EQ(parsed.Options.Drives, expected);
    EXPECT_EQ(parsed.Options.Web.Images, folder + "/library");
    // The file says "secret", which would have become a path in its folder. The command line's
    // "mine" replaces it and gets no folder put before it.
    EXPECT_EQ(parsed.Options.Web.PasswordFile, "mine");
  }
}

// A value the command line gives for a bad file's key is no excuse: the file is still wrong, and
// a value on the command line is said without a file's line.
TEST(HeadlessConfig, CommandLineValuesAreNotBlamedOnTheFile) {
  test::TTempDir dir;
  const std::string text = "virtual\nspeed = 9600\n";
  const auto file = dir.File("h.conf", test::Bytes(text.begin(), text.end()));
  // The file's own speed, 9600, is a valid one, so the error can come from 12345 alone. The
  // message must start with "Speed", which leaves no room for a file and line before it.
  const TParsed parsed = Parse(
      {"vorlane-headless", "--config", QString::fromStdString(file.string()), "--speed", "12345"});
  EXPECT_EQ(parsed.Outcome, TCommandLine::Error);
  EXPECT_EQ(parsed.Message.toStdString().rfind("Speed '12345' is not one of", 0), 0u)
      << parsed.Message.toStdString();
}

}  // namespace
}  // namespace vorlane
