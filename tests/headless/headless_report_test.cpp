// What vorlane-headless says of its drives at start and at exit, and what a reload names as
// changing only at the next start: each rule on its own, without a process.
#include "headless_report.h"

#include <gtest/gtest.h>

#include "config_reload.h"
#include "core_support.h"
#include "web_side.h"

namespace vorlane {
namespace {

// Checks the exact sentences the headless server prints about its port, drives, web page and
// unsaved writes, and the option names a reload reports. The fixture supplies a drive server with
// recording display and events, a line owner and a set of mounts; Mount puts real image files from
// a temporary folder into drives. Tests that need that state use the fixture, while the others
// pass plain values to one function and compare the text. Most cases sit in tables, so a change of
// wording shows up as a failed row.
class HeadlessReport : public ::testing::Test {
 protected:
  // The image is opened first and then handed over to Mounts, together with a record of its path,
  // protection and origin. The same writeProtected flag picks read-only access and goes into the
  // record, so the two agree. An ASSERT in here leaves this helper alone: the calling test goes on
  // with the drive not mounted.
  void Mount(int drive, const std::filesystem::path& path, TMountOrigin origin,
             bool writeProtected = false) {
    std::string reason;
    auto image = TImageFile::Open(
        path.string(), reason, writeProtected ? TImageAccess::ReadOnly : TImageAccess::ReadWrite);
    ASSERT_NE(image, nullptr) << reason;
    Mounts.Change(drive, std::move(image),
                  {path.string(), std::nullopt, writeProtected, origin, {}});
  }

  test::TTempDir Dir;
  test::TRecordingDisplay Display;
  test::TRecordingEvents Events;
  // Members are built in the order they are declared, and torn down in reverse. Server takes
  // Display and Events, and Line and Mounts take Server, so these lines cannot be reordered
  // freely.
  TDriveServer Server{Display, Events};
  TLineOwner Line{Server, Events, nullptr};
  TDriveMounts Mounts{Server};
  THeadlessOptions Options;
};

TEST_F(HeadlessReport, TheStartLineSaysHowEachDriveIsServedAndWhereItCameFrom) {
  // 77 whole tracks of 4,384 bytes bring no remark on the size. The 1,000 bytes of the other image
  // are less than one track, so the start line must add its note to drive 3 and not to drive 0.
  const auto whole = Dir.SizedFile("whole.dsk", 77 * 4384);
  const auto odd = Dir.SizedFile("odd.dsk", 1000);
  Mount(0, whole, TMountOrigin::Configuration, true);
  Mount(3, odd, TMountOrigin::Remembered);
  Options.Speed = 460800;
  Options.Sync = true;
  EXPECT_EQ(StartLine({"/dev/ttyUSB0", 460800, TPortState::Open}, Options, Server, Mounts),
            "vorlane-headless: serving /dev/ttyUSB0 at 460800 bps, drive 0 = " + whole.string() +
                " (write-protected), drive 3 = " + odd.string() +
                " (remembered from the page) (1,000 bytes is not a whole number of 4,384-byte "
                "tracks: the last part of a track is not served); --sync: each track written is "
                "on the disk before the board is told");
  // A second, empty set of mounts stands in for the fixture's, which still holds drives 0 and 3.
  TDriveMounts none(Server);
  const TPortView pty{"/dev/pts/3", 403200, TPortState::Open};
  EXPECT_EQ(StartLine(pty, THeadlessOptions{}, Server, none),
            "vorlane-headless: serving /dev/pts/3 at 403200 bps, no drives mounted");
  // The last argument lists drives remembered as empty. They are named after "no drives mounted",
  // so the operator learns why a configured drive is not served.
  EXPECT_EQ(StartLine(pty, THeadlessOptions{}, Server, none, {2}),
            "vorlane-headless: serving /dev/pts/3 at 403200 bps, no drives mounted, drive 2 empty "
            "(remembered from the page; --forget serves the configuration)");
}

// The configured port is waited for: the start line says it is not open yet, and why, as the
// owner of the line sees it.
TEST_F(HeadlessReport, TheStartLineSaysWhyThePortIsNotOpenYet) {
  // The options are the defaults in each row, yet the speeds said are 403200, 9600 and 460800, so
  // the speed comes from the port view. The reason is put in fixed words for its kind: "No such
  // file" in the first row is said as "not found".
  TDriveMounts none(Server);
  const struct {
    TPortView port;
    const char* said;
  } cases[] = {
      {{"/dev/ttyUSB0", 403200, TPortState::Waiting, {TPortProblem::NotFound, "No such file"}},
       "vorlane-headless: serving /dev/ttyUSB0 at 403200 bps (not open yet, waiting for it: not "
       "found), no drives mounted"},
      {{"/dev/ttyUSB0", 9600, TPortState::Waiting, {TPortProblem::InUse, "in use"}},
       "vorlane-headless: serving /dev/ttyUSB0 at 9600 bps (not open yet, waiting for it: in use "
       "by another program), no drives mounted"},
      {{"tcp:box:2000", 460800, TPortState::Connecting, {TPortProblem::Other, "connecting"}},
       "vorlane-headless: serving tcp:box:2000 at 460800 bps (connecting), no drives mounted"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StartLine(c.port, THeadlessOptions{}, Server, none), c.said);
}

TEST_F(HeadlessReport, WarningsAtTheStartAreForWhatTheOperatorLikelyDidNotMean) {
  // Nothing is mounted yet and the page is off, which gives the one warning. Turning the page on
  // below removes it, and the page stays on for the rest of the test.
  EXPECT_EQ(StartWarnings(Options, Server, Mounts).size(), 1u) << "no drive at all";
  Options.Web.Web = true;
  EXPECT_TRUE(StartWarnings(Options, Server, Mounts).empty()) << "the page fills the drives";

  // One whole track, so this image gives no cause for a warning about its size. What is left is
  // that two drives share it, which is said once for the pair and not once for each drive.
  const auto shared = Dir.SizedFile("shared.dsk", 4384);
  const auto empty = Dir.SizedFile("empty.dsk", 0);
  Mount(1, shared, TMountOrigin::CommandLine);
  Mount(4, shared, TMountOrigin::CommandLine);
  Mount(6, empty, TMountOrigin::CommandLine);
  const std::vector<std::string> warnings = StartWarnings(Options, Server, Mounts);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "vorlane-headless: warning: drives 1 and 4 hold the same file " +
                             shared.string() +
                             "; a write through one changes what the other reads");
  EXPECT_NE(warnings[1].find("drive 6: " + empty.string() + " is empty (0 bytes)"),
            std::string::npos)
      << warnings[1];
}

TEST_F(HeadlessReport, TheCountsAtExitAreOfTheDrivesHoldingAnImage) {
  const auto image = Dir.File("a.dsk", test::Pattern(4 * 4384, 1));
  Mount(2, image, TMountOrigin::CommandLine);
  auto line = std::make_unique<test::TScriptedLink>();
  // The reference is taken before the link is moved into Line, because the pointer is null
  // afterwards. The test still needs the link to feed in requests.
  test::TScriptedLink& board = *line;
  Line.Use(std::move(line), "scripted");
  // The image has four tracks, so track 1 of drive 2 can be read and counts as one read. The
  // request to drive 5 leaves no line in the result, as that drive holds no image.
  board.Arrive(test::FrameBytes("READ", DriveTrack(2, 1), 4384));
  board.Arrive(test::FrameBytes("READ", DriveTrack(5, 1), 4384));  // empty: no answer
  EXPECT_EQ(FinalCounts(Server, Mounts),
            std::vector<std::string>{"vorlane-headless: drive 2: 1 reads, 0 writes, 0 errors"});
}

// What systemctl status shows: the port served, or what it waits for in the system's words.
TEST(ServiceStatus, SaysThePortServedOrWhatItWaitsFor) {
  const TPortFailure none{TPortProblem::NotFound,
                          "no USB serial adapter is plugged in (none under /dev/serial/by-id/)"};
  // Unlike the start line, this text prefers the words given with the failure, as in the second
  // row. Where those are empty it falls back on the words for the kind: "not found" or "in use by
  // another program".
  const struct {
    TPortView Port;
    std::string Said;
  } cases[] = {
      {{"auto", 403200, TPortState::Open, {}}, "serving auto at 403200 bps"},
      {{"auto", 403200, TPortState::Waiting, none},
       "waiting for the port auto: no USB serial adapter is plugged in (none under "
       "/dev/serial/by-id/)"},
      {{"/dev/ttyUSB0", 460800, TPortState::Lost, {TPortProblem::NotFound, ""}},
       "lost the port /dev/ttyUSB0, waiting for it to come back: not found"},
      {{"tcp:pi:2000", 403200, TPortState::Connecting, {TPortProblem::Other, "connecting"}},
       "connecting to tcp:pi:2000 at 403200 bps: connecting"},
      {{"/dev/ttyS0", 9600, TPortState::Failed, {TPortProblem::InUse, ""}},
       "the port /dev/ttyS0 cannot be had: in use by another program"},
      {{}, "no port open"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ServiceStatus(c.Port), c.Said);
}

TEST(OnDiskLine, SaysAllIsOnTheDiskOrWhichDrivesTheSystemFailedToStore) {
  // The drives are named in the order given, not sorted: {3, 0, 12} becomes "drives 3, 0 and 12".
  // One drive alone takes the singular.
  const struct {
    std::vector<int> failed;
    const char* said;
  } cases[] = {
      {{}, "vorlane-headless: all writes on the disk"},
      {{3},
       "vorlane-headless: not all writes are on the disk: the system failed to store tracks "
       "written to drive 3 (said above); copy what matters from those images and check the disk"},
      {{3, 0, 12},
       "vorlane-headless: not all writes are on the disk: the system failed to store tracks "
       "written to drives 3, 0 and 12 (said above); copy what matters from those images and "
       "check the disk"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OnDiskLine(c.failed), c.said);
}

// A page on every address is named at the addresses a phone on the network can open, never at
// 0.0.0.0, which no browser reaches.
TEST(WebPageLine, NamesTheAddressesAPhoneCanOpen) {
  const QList<QHostAddress> own = {
      QHostAddress("127.0.0.1"),    QHostAddress("192.168.1.20"), QHostAddress("::1"),
      QHostAddress("fe80::1%eth0"), QHostAddress("2001:db8::5"),  QHostAddress("10.0.0.7"),
      QHostAddress("169.254.3.4"),
  };
  auto web = [](const char* address, QStringList hosts = {}, QString password = {}) {
    TWebOptions options;
    options.Web = true;
    options.Address = QHostAddress(QString::fromLatin1(address));
    options.Hosts = std::move(hosts);
    options.PasswordFile = std::move(password);
    return options;
  };
  const struct {
    TWebOptions options;
    // The machine's addresses are passed in, so the expected text does not depend on the network
    // of the computer running the test.
    QList<QHostAddress> own;
    std::string said;
  } cases[] = {
      {web("127.0.0.1"), own, "vorlane-headless: web page at http://127.0.0.1:8080/"},
      {web("::1", {}, "/etc/pw"), own,
       "vorlane-headless: web page at http://[::1]:8080/ (password required)"},
      {web("0.0.0.0", {"pi.example.org"}, "/etc/pw"), own,
       "vorlane-headless: web page at http://192.168.1.20:8080/, http://10.0.0.7:8080/ and "
       "http://pi.example.org:8080/ (every address of this machine, also one it gets later; "
       "password required)"},
      // "::" takes IPv6 alone.
      {web("::", {}, "/etc/pw"), own,
       "vorlane-headless: web page at http://[2001:db8::5]:8080/ (every address of this machine, "
       "also one it gets later; password required)"},
      {web("0.0.0.0", {}, "/etc/pw"),
       {QHostAddress("127.0.0.1"), QHostAddress("::1")},
       "vorlane-headless: web page at http://127.0.0.1:8080/ (this machine has no other address "
       "yet; the page answers at each it gets; password required)"},
  };
  // The port is an argument of its own, apart from the options, and the 8080 in the expected text
  // comes from here. IPv6 addresses stand in brackets so that their colons are not taken for the
  // one before the port.
  for (const auto& c : cases)
    EXPECT_EQ(WebPageText(c.options, 8080, c.own), c.said);
}

TEST(ReloadLine, NamesWhatChangesOnlyAtTheNextStart) {
  THeadlessOptions served;
  served.Web.Web = true;
  struct Case {
    const char* what;
    // A plain function pointer is enough, since lambdas that capture nothing convert to it.
    void (*change)(THeadlessOptions& options);
    std::vector<std::string> named;
  };
  const Case cases[] = {
      {"nothing", [](THeadlessOptions&) {}, {}},
      {"a password file",
       [](THeadlessOptions& o) { o.Web.PasswordFile = "/etc/vorlane/pw"; },
       {"web-password-file"}},
      {"the page's address", [](THeadlessOptions& o) { o.Web.Port = 8081; }, {"web"}},
      {"the library and its largest image",
       [](THeadlessOptions& o) {
         // Two options change at once here, so the row also fixes the order in which they are
         // named.
         o.Web.Images = "/srv/other";
         o.Web.MaxImageSize = 4384;
       },
       {"images", "max-image-size"}},
      {"sync alone", [](THeadlessOptions& o) { o.Sync = true; }, {"sync"}},
      {"trace alone", [](THeadlessOptions& o) { o.Trace = true; }, {"trace"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row changes a fresh copy of the served options, so the names returned can stem from
    // that row's change alone. A new page port is reported as "web", the setting that holds
    // address and port together.
    THeadlessOptions wanted = served;
    c.change(wanted);
    EXPECT_EQ(ChangedAtNextStart(served, wanted), c.named);
  }
}

}  // namespace
}  // namespace vorlane
