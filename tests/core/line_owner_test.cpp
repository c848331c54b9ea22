// The owner of the line with lines the test makes, connects and breaks by hand, and a clock it
// moves: which line is served when, what is said, the one view of the port, and that no line is
// destroyed while it tells of its own news.
#include "line_owner.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core_support.h"

namespace vorlane {
namespace {

using test::Block;
using test::Bytes;
using test::FrameBytes;

class LineOwnerTest : public ::testing::Test {
 protected:
  LineOwnerTest() {
    Server.SetTickRequest([this] { ++TickRequests; });
    Owner.SetWakeRequest([this] { ++TickRequests; });
  }

  TServerTiming Timing() {
    TServerTiming timing;
    timing.Clock = Time.Clock();
    return timing;
  }

  // The source: hands out a fresh line (in the state `Making`) for a name that is "present",
  // refuses the others. The test keeps the line's address; the owner keeps the line.
  std::unique_ptr<ISerialLink> Make(const std::string& name, int speed, TPortFailure& failure) {
    Opened.push_back(name + "@" + std::to_string(speed));
    if (!Present) {
      failure = Absence;
      return nullptr;
    }
    auto link = std::make_unique<test::TScriptedLink>(Making);
    link->Why = {TPortProblem::Other, "connecting to " + name};
    link->PartialLimitMs = MakingLimitMs;
    link->InTurn = MakingInTurn;
    Current = link.get();
    Made.push_back(Current);
    return link;
  }

  bool PortOpen() const { return Owner.View().State == TPortState::Open; }
  bool Retrying() const {
    return Owner.View().State == TPortState::Waiting || Owner.View().State == TPortState::Lost;
  }
  bool Served(const test::TScriptedLink* line) const { return Server.Served() == line; }

  // Opens the port as the operator picks it, and lets the new line be quiet for the tick after
  // which the engine takes what comes over it.
  bool OpenPort(const std::string& name, int speed, std::string& reason) {
    if (!Owner.Open({name, speed, false}, reason))
      return false;
    Tick(2);
    return true;
  }
  bool OpenPortOrWait(const std::string& name, int speed) {
    std::string reason;
    EXPECT_TRUE(Owner.Open({name, speed, true}, reason)) << reason;
    return PortOpen();
  }

  // The host's timer: the owner's wake-up and the engine's tick, at the clock's new time.
  void Tick(int times = 1) {
    for (int i = 0; i < times; ++i) {
      Time.Advance(PollIntervalMs);
      Owner.Wake();
      Server.Tick();
    }
  }

  test::TTempDir Dir;
  test::TRecordingDisplay Display;
  test::TRecordingEvents Events;
  test::TManualClock Time;
  TDriveServer Server{Display, Events, Timing()};
  TLineOwner Owner{Server, Events,
                   [this](const std::string& name, int speed, TPortFailure& failure) {
                     return Make(name, speed, failure);
                   }};
  bool Present = true;
  TLineState Making = TLineState::Open;
  int MakingLimitMs = 0;
  bool MakingInTurn = false;
  // What the source says while the port is not present.
  TPortFailure Absence{TPortProblem::NotFound, "No such file or directory"};
  test::TScriptedLink* Current = nullptr;
  std::vector<test::TScriptedLink*> Made;
  std::vector<std::string> Opened;
  int TickRequests = 0;
};

TEST_F(LineOwnerTest, LostPortIsSaidOnceRetriedEverySecondAndServedAgainWithItsImages) {
  std::string reason;
  const auto image = Dir.File("a.dsk", test::Pattern(100));
  test::MountFile(Server, 0, image);
  ASSERT_TRUE(OpenPort("/dev/serial/by-id/usb-FTDI-if00", 230400, reason)) << reason;
  Current->Fail();
  EXPECT_EQ(Events.Said, (std::vector<std::string>{"lost /dev/serial/by-id/usb-FTDI-if00"}));
  EXPECT_FALSE(PortOpen());
  EXPECT_TRUE(Retrying());
  EXPECT_TRUE(Owner.NextWake().has_value()) << "the host must wake for the retries";
  EXPECT_EQ(Owner.View().Name, "/dev/serial/by-id/usb-FTDI-if00") << "the name is kept";

  // Gone for a while: one attempt a second, and why it does not open said once.
  Present = false;
  Opened.clear();
  Tick(350);  // 3.5 s
  EXPECT_EQ(Opened.size(), 3u);
  EXPECT_EQ(Events.Said,
            (std::vector<std::string>{
                "lost /dev/serial/by-id/usb-FTDI-if00",
                "waiting /dev/serial/by-id/usb-FTDI-if00: No such file or directory"}));
  EXPECT_EQ(Owner.View().State, TPortState::Lost);

  Present = true;
  Tick(100);
  ASSERT_TRUE(PortOpen());
  EXPECT_EQ(Opened.back(), "/dev/serial/by-id/usb-FTDI-if00@230400") << "at the same speed";
  EXPECT_EQ(Events.Said.back(), "back /dev/serial/by-id/usb-FTDI-if00");
  EXPECT_FALSE(Retrying());
  Current->Arrive(FrameBytes("READ", DriveTrack(0, 1), 10));
  const Bytes contents = test::Pattern(100);
  EXPECT_EQ(Current->Sent, Block(Bytes(contents.begin() + 10, contents.begin() + 20)));
}

TEST_F(LineOwnerTest, ChoosingAnotherPortEndsTheRetrying) {
  std::string reason;
  ASSERT_TRUE(OpenPort("ttyUSB0", 403200, reason)) << reason;
  Current->Fail();
  ASSERT_TRUE(Retrying());
  ASSERT_TRUE(OpenPort("ttyUSB1", 403200, reason)) << reason;
  EXPECT_FALSE(Retrying());
  Opened.clear();
  Tick(300);
  EXPECT_TRUE(Opened.empty());
  EXPECT_EQ(Owner.View().Name, "ttyUSB1");
}

TEST_F(LineOwnerTest, FailedOpenSaysWhyAndIsNotRetried) {
  Present = false;
  std::string reason;
  EXPECT_FALSE(Owner.Open({"ttyUSB9", 9600, false}, reason));
  EXPECT_EQ(reason, "No such file or directory");
  EXPECT_FALSE(Retrying());
  EXPECT_FALSE(Server.NeedsTick());
  EXPECT_FALSE(Owner.NextWake().has_value());
  EXPECT_EQ(Owner.View().Name, "ttyUSB9") << "kept, so a change of speed tries it again";
  EXPECT_EQ(Events.Said, (std::vector<std::string>{"failed ttyUSB9: No such file or directory"}))
      << "said once, for the box, and never as a wait";
  Opened.clear();
  Tick(300);
  EXPECT_TRUE(Opened.empty());
}

TEST_F(LineOwnerTest, PortAwaitedFromTheStartIsTriedEverySecondAndSaysWhyOncePerChange) {
  const auto image = Dir.File("a.dsk", test::Pattern(100));
  test::MountFile(Server, 0, image);
  Present = false;
  EXPECT_FALSE(OpenPortOrWait("/dev/serial/by-id/usb-FTDI-if00", 460800));
  EXPECT_EQ(Owner.View().State, TPortState::Waiting);
  EXPECT_EQ(Owner.View().Failure, Absence);
  EXPECT_FALSE(Server.NeedsTick()) << "waiting costs no tick";
  EXPECT_EQ(Owner.NextWake(), Time.Clock()() + std::chrono::seconds(1)) << "one wake-up a second";
  EXPECT_GT(TickRequests, 0) << "the host must set its timer for the retries";
  EXPECT_EQ(Events.Said, (std::vector<std::string>{"waiting /dev/serial/by-id/usb-FTDI-if00: "
                                                   "No such file or directory"}));

  // Plugged in, but another program got it first: said once, not once a second.
  Opened.clear();
  Tick(150);
  Absence = {TPortProblem::InUse, "The port is in use by another program"};
  Tick(350);
  EXPECT_EQ(Opened.size(), 5u);
  EXPECT_EQ(Events.Said.size(), 2u);
  EXPECT_EQ(Events.Said.back(),
            "waiting /dev/serial/by-id/usb-FTDI-if00: The port is in use by another program");
  EXPECT_EQ(Owner.View().Failure.Problem, TPortProblem::InUse);
  EXPECT_EQ(Owner.View().State, TPortState::Waiting) << "still awaited, never served yet";

  // Freed: served within a second, at the speed asked for, with the images mounted meanwhile.
  Present = true;
  Tick(100);
  ASSERT_EQ(Owner.View().State, TPortState::Open);
  EXPECT_EQ(Opened.back(), "/dev/serial/by-id/usb-FTDI-if00@460800");
  EXPECT_EQ(Events.Said.back(), "back /dev/serial/by-id/usb-FTDI-if00");
  EXPECT_EQ(Owner.View().Failure, TPortFailure{});
  Tick(2);  // the quiet tick after which a new line's bytes are taken
  Current->Arrive(FrameBytes("STAT", 0, 0));
  EXPECT_EQ(Current->Sent, FrameBytes("STAT", 0, 0x0001));
}

TEST_F(LineOwnerTest, PortStateFollowsWhatHappenedToThePort) {
  std::string reason;
  EXPECT_EQ(Owner.View().State, TPortState::Closed);
  Present = false;
  EXPECT_FALSE(Owner.Open({"ttyUSB9", 9600, false}, reason));
  EXPECT_EQ(Owner.View().State, TPortState::Failed) << "chosen, failed, not retried";
  EXPECT_EQ(Owner.View().Failure.Reason, "No such file or directory");
  EXPECT_FALSE(OpenPortOrWait("ttyUSB9", 9600));
  EXPECT_EQ(Owner.View().State, TPortState::Waiting);
  Owner.Close();
  EXPECT_EQ(Owner.View().State, TPortState::Closed) << "closing ends the wait and its reason";
  EXPECT_FALSE(Server.NeedsTick());
  EXPECT_FALSE(Owner.NextWake().has_value());
  Present = true;
  ASSERT_TRUE(OpenPortOrWait("ttyUSB9", 9600));
  EXPECT_EQ(Owner.View().State, TPortState::Open);
  Current->Fail();
  EXPECT_EQ(Owner.View().State, TPortState::Lost);
  EXPECT_FALSE(Owner.View().Failure.Reason.empty()) << "the loss says why";
}

TEST_F(LineOwnerTest, LineTheCallerOpenedIsNotReopenedWhenLost) {
  auto link = std::make_unique<test::TScriptedLink>();
  test::TScriptedLink* line = link.get();
  Owner.Use(std::move(link), "/dev/pts/9");
  line->Fail();
  EXPECT_EQ(Events.Said, (std::vector<std::string>{"lost /dev/pts/9 for good"}));
  EXPECT_FALSE(Retrying());
  EXPECT_EQ(Owner.View().State, TPortState::Failed);
  EXPECT_FALSE(Server.NeedsTick());
  Owner.Wake();
  EXPECT_FALSE(Owner.NextWake().has_value()) << "nothing to retry";
}

TEST(LineOwnerNameRule, ALostPortIsOpenedAgainOnlyWhereItsNameStillMeansTheSameDevice) {
  std::string reason;
  struct Case {
    const char* name;
    bool stays;
    const char* said;
  };
  const Case cases[] = {
      {"/dev/serial/by-id/usb-FTDI-if00", true, "lost /dev/serial/by-id/usb-FTDI-if00"},
      {"/dev/pts/4", false, "lost /dev/pts/4 for good"},
  };
  for (const Case& c : cases) {
    test::TRecordingDisplay display;
    test::TRecordingEvents events;
    test::TManualClock time;
    TServerTiming timing;
    timing.Clock = time.Clock();
    std::vector<std::string> opened;
    test::TScriptedLink* current = nullptr;
    TDriveServer server(display, events, timing);
    TLineOwner owner(
        server, events,
        [&](const std::string& name, int, TPortFailure&) -> std::unique_ptr<ISerialLink> {
          opened.push_back(name);
          auto link = std::make_unique<test::TScriptedLink>();
          current = link.get();
          return link;
        },
        [](const std::string& name) { return name.rfind("/dev/pts/", 0) != 0; });
    ASSERT_TRUE(owner.Open({c.name, 403200, false}, reason)) << reason;
    current->Fail();
    EXPECT_EQ(events.Said, (std::vector<std::string>{c.said}));
    EXPECT_EQ(owner.View().State == TPortState::Lost, c.stays) << c.name;
    for (int i = 0; i < 300; ++i) {
      time.Advance(PollIntervalMs);
      owner.Wake();
      server.Tick();
    }
    // Another program's terminal that got the number meanwhile is never opened.
    EXPECT_EQ(opened.size(), c.stays ? 2u : 1u) << c.name;
    EXPECT_EQ(owner.View().State == TPortState::Open, c.stays) << c.name;
  }
}

TEST(LineOwnerPortChange, DroppingTheLineEndsAHalfReceivedWriteAndRunsWhatWaitedForIt) {
  std::string reason;
  // However the line goes, the board that began the write can no longer hear its "WSTA": the
  // drive emptied and the close that waited for it go ahead at once, not a block limit later.
  enum class TChange { OtherFails, OtherAwaited, SameFails, Closed, OtherOpens, CallersLine };
  const struct {
    TChange change;
    const char* what;
    TPortState after;
  } cases[] = {
      {TChange::OtherFails, "another port, which does not open", TPortState::Failed},
      {TChange::OtherAwaited, "another port, awaited as it does not open", TPortState::Waiting},
      {TChange::SameFails, "the same port again, which does not open now", TPortState::Failed},
      {TChange::Closed, "the port closed", TPortState::Closed},
      {TChange::OtherOpens, "another port, which opens", TPortState::Open},
      {TChange::CallersLine, "a line the caller opened", TPortState::Open},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TTempDir dir;
    test::TRecordingDisplay display;
    test::TRecordingEvents events;
    test::TManualClock time;
    TServerTiming timing;
    timing.Clock = time.Clock();
    bool present = true;
    std::vector<std::unique_ptr<test::TScriptedLink>> lines;
    TDriveServer server(display, events, timing);
    TLineOwner owner(
        server, events,
        [&](const std::string&, int, TPortFailure& failure) -> std::unique_ptr<ISerialLink> {
          if (!present) {
            failure = {TPortProblem::NotFound, "No such file or directory"};
            return nullptr;
          }
          lines.push_back(std::make_unique<test::TScriptedLink>());
          return std::make_unique<test::TLinkEnd>(*lines.back());
        });
    auto tick = [&] {
      time.Advance(PollIntervalMs);
      owner.Wake();
      server.Tick();
    };
    const Bytes image = test::Pattern(1024);
    const auto path = dir.File("a.dsk", image);
    test::MountFile(server, 0, path);
    std::vector<TOutcome> outcomes;
    server.SetExchangeHandler(
        [&](const TExchange& exchange) { outcomes.push_back(exchange.Outcome); });
    ASSERT_TRUE(owner.Open({"ttyUSB0", 403200, false}, reason)) << reason;
    tick();
    tick();  // the quiet tick after which a new line's bytes are taken
    test::TScriptedLink& first = *lines.front();
    const Bytes block = Block(test::Pattern(256, 3));
    first.Arrive(FrameBytes("WRIT", DriveTrack(0, 1), 256));
    first.Arrive(Bytes(block.begin(), block.begin() + 100));
    ASSERT_TRUE(server.WritePending());
    std::vector<std::string> done;
    server.Replace(
        0, [&] { done.push_back("unmount 0"); });
    server.WhenIdle([&] { done.push_back("close"); });
    ASSERT_TRUE(done.empty());

    switch (c.change) {
      case TChange::OtherFails:
        present = false;
        EXPECT_FALSE(owner.Open({"ttyUSB1", 403200, false}, reason));
        break;
      case TChange::OtherAwaited:
        present = false;
        EXPECT_TRUE(owner.Open({"ttyUSB1", 403200, true}, reason));
        break;
      case TChange::SameFails:
        present = false;
        EXPECT_FALSE(owner.Open({"ttyUSB0", 403200, false}, reason));
        break;
      case TChange::Closed:
        owner.Close();
        break;
      case TChange::OtherOpens:
        EXPECT_TRUE(owner.Open({"ttyUSB1", 403200, false}, reason)) << reason;
        break;
      case TChange::CallersLine:
        lines.push_back(std::make_unique<test::TScriptedLink>());
        owner.Use(std::make_unique<test::TLinkEnd>(*lines.back()), "/dev/pts/3");
        break;
    }
    EXPECT_EQ(done, (std::vector<std::string>{"unmount 0", "close"}));
    EXPECT_FALSE(server.WritePending());
    EXPECT_FALSE(server.Table().IsMounted(0));
    EXPECT_EQ(owner.View().State, c.after);
    EXPECT_EQ(outcomes, std::vector<TOutcome>{TOutcome::LineChanged});
    EXPECT_TRUE(first.Closed) << "the old line let go of at once";

    // The rest of the block, on whatever line is served now, is no write, and the block limit
    // passing ends none: no "WSTA" goes out on either line.
    if (owner.View().State == TPortState::Open)
      lines.back()->Arrive(Bytes(block.begin() + 100, block.end()));
    for (int i = 0; i < BlockLimitMs / PollIntervalMs + 2; ++i)
      tick();
    EXPECT_EQ(first.Sent, FrameBytes("WRIT", wsOK, 0));
    if (lines.size() > 1)
      EXPECT_EQ(lines.back()->Sent, Bytes{});
    EXPECT_EQ(test::ReadFile(path), image) << "no part of the half-received track";
    // On a new line the rest is line noise, dropped a frame's worth at a time.
    for (std::size_t i = 1; i < outcomes.size(); ++i)
      EXPECT_EQ(outcomes[i], TOutcome::BadChecksum) << i;
  }
}

// A line that reaches its far end later is made Connecting and served the moment it says it is
// open: no retry, no tick, the clock not moved.
TEST_F(LineOwnerTest, AConnectingLineIsServedTheMomentItSaysItIsOpen) {
  test::MountFile(Server, 0, Dir.File("a.dsk", {}));
  Making = TLineState::Connecting;
  std::vector<std::string> views;
  Owner.Listen([&](const TPortView& view) {
    views.push_back(StateWord(view.State) + " " + WhyNotOpen(view));
  });
  std::string reason;
  ASSERT_TRUE(Owner.Open({"tcp:box:2000", 460800, false}, reason)) << reason;
  test::TScriptedLink* line = Current;
  EXPECT_EQ(Owner.View().State, TPortState::Connecting);
  EXPECT_EQ(Owner.View().Failure.Reason, "connecting to tcp:box:2000");
  EXPECT_FALSE(Served(line));
  EXPECT_FALSE(Owner.NextWake().has_value()) << "nothing to retry while it connects";
  EXPECT_FALSE(Server.NeedsTick());

  line->Connect();
  EXPECT_TRUE(Served(line));
  EXPECT_EQ(Owner.View().State, TPortState::Open);
  EXPECT_EQ(Events.Said, (std::vector<std::string>{"back tcp:box:2000"}));
  EXPECT_EQ(views, (std::vector<std::string>{"connecting connecting to tcp:box:2000", "open "}));
  EXPECT_EQ(Opened.size(), 1u);

  // The board is answered once the line has been quiet for a tick.
  Tick(2);
  line->Arrive(FrameBytes("STAT", 0, 0));
  EXPECT_EQ(line->Sent, FrameBytes("STAT", 0, 0x0001));
}

TEST_F(LineOwnerTest, AConnectingPickThatFailsBeforeItIsOpenIsSaidOnceAndNotRetried) {
  Making = TLineState::Connecting;
  std::string reason;
  ASSERT_TRUE(Owner.Open({"tcp:box:2000", 460800, false}, reason)) << reason;
  Current->Fail({TPortProblem::Other, "cannot connect to box:2000: Connection refused"});
  EXPECT_EQ(Owner.View().State, TPortState::Failed);
  EXPECT_EQ(Events.Said,
            (std::vector<std::string>{
                "failed tcp:box:2000: cannot connect to box:2000: Connection refused"}));
  Tick(300);
  EXPECT_EQ(Opened.size(), 1u);
  EXPECT_EQ(Owner.View().State, TPortState::Failed);
}

TEST_F(LineOwnerTest, AnAwaitedConnectionThatFailsIsTriedEverySecondAndSaysWhyWithoutFlicker) {
  Making = TLineState::Connecting;
  std::vector<std::string> views;
  Owner.Listen([&](const TPortView& view) {
    views.push_back(StateWord(view.State) + " " + WhyNotOpen(view));
  });
  EXPECT_FALSE(OpenPortOrWait("rfc2217:box:2000", 460800));
  const TPortFailure refused{TPortProblem::Other, "Connection refused"};
  Current->Fail(refused);
  EXPECT_EQ(Owner.View().State, TPortState::Waiting) << "never had: waiting, not lost";
  // Each second a new connection, refused again: said once, and the view stays.
  for (int second = 0; second < 3; ++second) {
    // Counted, not compared by address: the allocator may hand the new line the old one's place.
    const std::size_t before = Opened.size();
    Tick(100);
    ASSERT_EQ(Opened.size(), before + 1);
    Current->Fail(refused);
  }
  EXPECT_EQ(Opened.size(), 4u);
  EXPECT_EQ(Events.Said,
            (std::vector<std::string>{"waiting rfc2217:box:2000: Connection refused"}));
  Tick(100);
  Current->Connect();
  EXPECT_TRUE(Served(Current));
  EXPECT_EQ(Events.Said.back(), "back rfc2217:box:2000");
  EXPECT_EQ(views, (std::vector<std::string>{"connecting connecting to rfc2217:box:2000",
                                             "waiting Connection refused", "open "}));
}

TEST_F(LineOwnerTest, ANameNoLineCanBeHadByIsNotWaitedFor) {
  Present = false;
  Absence = {TPortProblem::Unusable, "it is not a serial port (not a terminal device)"};
  std::string reason;
  EXPECT_FALSE(Owner.Open({"/tmp/plain", 403200, true}, reason));
  EXPECT_EQ(reason, "it is not a serial port (not a terminal device)");
  EXPECT_EQ(Owner.View().State, TPortState::Failed);
  EXPECT_FALSE(Owner.NextWake().has_value());
  EXPECT_EQ(Events.Said,
            (std::vector<std::string>{
                "failed /tmp/plain: it is not a serial port (not a terminal device)"}));
}

// The line's own news may end in the line being retired: lost, or another port chosen from
// inside it. The line is closed at once and lives on until the owner's next wake-up; the scripted
// line fails the test should it be destroyed while it tells.
TEST_F(LineOwnerTest, ALineIsNeverDestroyedInsideItsOwnNews) {
  enum class TEnd { LostInItsNews, AnotherPortWhenOpen, AnotherPortWhenItsWriteEnds };
  for (TEnd end :
       {TEnd::LostInItsNews, TEnd::AnotherPortWhenOpen, TEnd::AnotherPortWhenItsWriteEnds}) {
    SCOPED_TRACE(static_cast<int>(end));
    test::TTempDir dir;
    test::TRecordingDisplay display;
    test::TRecordingEvents events;
    test::TManualClock time;
    TServerTiming timing;
    timing.Clock = time.Clock();
    TDriveServer server(display, events, timing);
    std::vector<test::TScriptedLink*> made;
    std::vector<std::shared_ptr<bool>> alive;
    TLineState making = TLineState::Connecting;
    TLineOwner owner(server, events,
                     [&](const std::string&, int, TPortFailure&) -> std::unique_ptr<ISerialLink> {
                       auto line = std::make_unique<test::TScriptedLink>(making);
                       made.push_back(line.get());
                       alive.push_back(line->AliveFlag());
                       return line;
                     });
    test::MountFile(server, 0, dir.File("a.dsk", Bytes(1024, 0)));
    std::string reason;
    if (end == TEnd::AnotherPortWhenOpen) {
      owner.Listen([&](const TPortView& view) {
        if (view.State == TPortState::Open && view.Name == "first") {
          making = TLineState::Open;
          std::string why;
          EXPECT_TRUE(owner.Open({"second", 403200, false}, why)) << why;
        }
      });
    }
    ASSERT_TRUE(owner.Open({"first", 403200, false}, reason)) << reason;
    test::TScriptedLink& first = *made.front();
    switch (end) {
      case TEnd::LostInItsNews:
        first.Connect();
        first.Fail();
        EXPECT_EQ(events.Said.back(), "lost first");
        break;
      case TEnd::AnotherPortWhenOpen:
        first.Connect();
        ASSERT_EQ(made.size(), 2u);
        EXPECT_EQ(owner.View().Name, "second");
        EXPECT_TRUE(server.Served() == made.back());
        break;
      case TEnd::AnotherPortWhenItsWriteEnds: {
        // As a reload does: the port changes once the write under way has had its "WSTA", which
        // goes out from inside the line's news of the block's last bytes.
        first.Connect();
        for (int i = 0; i < 2; ++i) {
          time.Advance(PollIntervalMs);
          server.Tick();
        }
        first.Arrive(FrameBytes("WRIT", DriveTrack(0, 1), 256));
        making = TLineState::Open;
        server.WhenIdle([&] {
          std::string why;
          EXPECT_TRUE(owner.Open({"second", 403200, false}, why)) << why;
        });
        first.Arrive(Block(Bytes(256, 7)));
        EXPECT_EQ(Bytes(first.Sent.end() - 10, first.Sent.end()), FrameBytes("WSTA", wsOK, 0));
        EXPECT_EQ(owner.View().Name, "second");
        break;
      }
    }
    EXPECT_TRUE(first.Closed) << "let go of at once";
    EXPECT_TRUE(*alive.front()) << "but not destroyed before the owner's wake-up";
    ASSERT_TRUE(owner.NextWake().has_value());
    EXPECT_LE(*owner.NextWake(), time.Clock()()) << "the host wakes the owner at once";
    owner.Wake();
    EXPECT_FALSE(*alive.front()) << "destroyed from the wake-up";
  }
}

// A block cut by a change of line, whose rest holds the protocol's own frames (a track of a disk
// with this board's driver on it), comes over the next line: none of it is carried out.
TEST_F(LineOwnerTest, TheRestOfABlockCutByAReconnectionIsNoCommand) {
  const auto written = Dir.File("written.dsk", Bytes(1024, 0));
  const auto never = Dir.File("never.dsk", Bytes(1024, 0));
  test::MountFile(Server, 0, written);
  test::MountFile(Server, 1, never);
  std::string reason;
  ASSERT_TRUE(OpenPort("tcp:box:2000", 460800, reason)) << reason;
  // The track's data: filler, then a whole write of drive 1 as the board would send it.
  Bytes track(100, 0x20);
  const Bytes inner = Bytes(16, 0xEE);
  for (const Bytes& part :
       {FrameBytes("WRIT", DriveTrack(1, 0), 16), Block(inner), FrameBytes("STAT", 0, 0)})
    track.insert(track.end(), part.begin(), part.end());
  track.resize(256, 0x20);
  const Bytes block = Block(track);
  Current->Arrive(FrameBytes("WRIT", DriveTrack(0, 1), 256));
  Current->Arrive(Bytes(block.begin(), block.begin() + 100));
  Current->Fail({TPortProblem::Other, "the connection was closed by the far end"});
  for (int i = 0; i < 200 && !PortOpen(); ++i)
    Tick();
  ASSERT_TRUE(PortOpen());
  test::TScriptedLink* again = Current;
  // What the serial server kept of the block while the connection was down comes first, as
  // soon as the line is made.
  again->Arrive(Bytes(block.begin() + 100, block.end()));
  Tick(3);
  EXPECT_EQ(again->Sent, Bytes{}) << "nothing answered";
  EXPECT_EQ(test::ReadFile(never), Bytes(1024, 0)) << "drive 1 never written";
  EXPECT_EQ(test::ReadFile(written), Bytes(1024, 0)) << "nor the cut track";
  // Once the line has been quiet, the board is served again.
  again->Arrive(FrameBytes("STAT", 0, 0));
  EXPECT_EQ(again->Sent, FrameBytes("STAT", 0, 0x0003));
}

// The one view, heard by every listener at each change and only then.
TEST_F(LineOwnerTest, ListenersHearEachChangeOfTheViewOnce) {
  std::vector<std::string> heard;
  const int listener = Owner.Listen([&](const TPortView& view) {
    heard.push_back(view.Name + " " + std::to_string(view.BitsPerSecond) + " " +
                    StateWord(view.State) +
                    (WhyNotOpen(view).empty() ? "" : " (" + WhyNotOpen(view) + ")"));
  });
  Present = false;
  OpenPortOrWait("ttyUSB0", 9600);
  Tick(300);  // retried, refused alike: no news
  Present = true;
  Tick(100);
  Current->Fail();
  Owner.ShowSpeed(9600);  // no change
  Owner.Close();
  Owner.Unlisten(listener);
  std::string reason;
  Owner.Open({"ttyUSB1", 19200, false}, reason);
  EXPECT_EQ(heard, (std::vector<std::string>{
                       "ttyUSB0 9600 waiting (not found)",
                       "ttyUSB0 9600 open",
                       "ttyUSB0 9600 lost (the device went away or hung up)",
                       "ttyUSB0 9600 closed",
                   }));
}

// Which new lines are listened to at once: those that cannot bring the rest of an earlier
// block. A device or a connection made from a name may (it is thrown away until the line has
// been quiet for a tick); a line the caller made for the server, or one that programs take in
// turn and that knows whose each byte is, may not.
TEST_F(LineOwnerTest, OnlyALineThatMayBringAnEarlierBlocksRestIsListenedToAfterItIsQuiet) {
  const struct {
    const char* what;
    bool use;
    bool inTurn;
    bool answeredAtOnce;
  } cases[] = {
      {"a device made from its name", false, false, false},
      {"a listening port, taken in turn", false, true, true},
      {"a line the caller made", true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TScriptedLink* line = nullptr;
    if (c.use) {
      auto made = std::make_unique<test::TScriptedLink>();
      line = made.get();
      Owner.Use(std::move(made), "/dev/pts/5");
    } else {
      MakingInTurn = c.inTurn;
      std::string reason;
      ASSERT_TRUE(Owner.Open({"line", 403200, false}, reason)) << reason;
      line = Current;
    }
    line->Arrive(FrameBytes("STAT", 0, 0));
    EXPECT_EQ(line->Sent, c.answeredAtOnce ? FrameBytes("STAT", 0, 0) : Bytes{});
    Owner.Close();
    Tick();
  }
}

// A pick made while another port is awaited shows its own connection under way, not the old
// wait.
TEST_F(LineOwnerTest, APickWhileAnotherPortIsAwaitedShowsItsOwnConnection) {
  Present = false;
  OpenPortOrWait("/dev/ttyUSB0", 9600);
  ASSERT_EQ(Owner.View().State, TPortState::Waiting);
  Present = true;
  Making = TLineState::Connecting;
  std::string reason;
  ASSERT_TRUE(Owner.Open({"tcp:box:2000", 460800, false}, reason)) << reason;
  EXPECT_EQ(Owner.View(), (TPortView{"tcp:box:2000",
                                     460800,
                                     TPortState::Connecting,
                                     {TPortProblem::Other, "connecting to tcp:box:2000"}}));
}

// A loss that ends a track write lets what waited for it run at once, and that may close the
// port (a close asked for during the write): the loss is said all the same, once, and the port
// stays closed.
TEST_F(LineOwnerTest, ALossIsSaidWhenWhatWaitedForTheWriteClosesThePort) {
  test::MountFile(Server, 0, Dir.File("a.dsk", Bytes(1024, 0)));
  std::string reason;
  ASSERT_TRUE(OpenPort("ttyUSB0", 403200, reason)) << reason;
  Current->Arrive(FrameBytes("WRIT", DriveTrack(0, 1), 256));
  Server.WhenIdle([&] { Owner.Close(); });
  Current->Fail();
  EXPECT_EQ(Events.Said, (std::vector<std::string>{"lost ttyUSB0 for good"}));
  EXPECT_EQ(Owner.View().State, TPortState::Closed);
  Opened.clear();
  Tick(300);
  EXPECT_TRUE(Opened.empty());
}

}  // namespace
}  // namespace vorlane
