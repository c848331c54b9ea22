// Recording a session: the text a person reads and cuts down, the layer over the line that
// records what the server read and wrote, and the writer that never makes the server wait.
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core_support.h"
#include "image_hash.h"
#include "line_owner.h"
#include "poll_cycle.h"
#include "session_file.h"
#include "session_recorder.h"

namespace vorlane {
namespace {

using test::Block;
using test::Bytes;
using test::FrameBytes;

// Turns recording text into events for tests that expect it to be well formed. A refusal is
// reported with the parser's reason and the whole text. It uses EXPECT because ASSERT cannot be
// used in a function that returns a value, so after a failure the caller still gets whatever was
// parsed.
TRecording Parsed(const std::string& text) {
  std::istringstream in(text);
  TRecording recording;
  std::string reason;
  EXPECT_TRUE(ParseRecording(in, recording, reason)) << reason << "\n" << text;
  return recording;
}

TEST(SessionFile, LinesSayWhatTheBytesAreAndReadBackAsWritten) {
  // The last two bytes of a frame are the sum of the eight before them, low byte first. Here 53 54
  // 41 54 adds up to 0x13c, and the parameter bytes 01 and 0c bring it to 0x149, written as 49 01.
  // The time is rounded to three decimals, so 12.3456 becomes 12.346.
  const Bytes stat = FrameBytes("STAT", 0x0100, 12);
  const Bytes mask = FrameBytes("STAT", 0, 0x0005);
  const Bytes block = Block(test::Pattern(16, 4));
  EXPECT_EQ(BytesLine(12.3456, TRecordKind::FromBoard, stat),
            "12.346 < 53 54 41 54 00 01 0c 00 49 01  # STAT drive 0 head on track 12\n");
  EXPECT_EQ(BytesLine(12.5, TRecordKind::ToBoard, mask),
            "12.500 > 53 54 41 54 00 00 05 00 41 01  # STAT mask 0x0005 (drives 0, 2)\n");
  struct Case {
    TRecordKind Direction;
    Bytes Data;
    // Serves both as the trace label and as the exact description expected. It is empty where the
    // bytes are neither a frame nor a block, as with the seven pattern bytes.
    std::string Note;
  };
  Bytes badFrame = FrameBytes("READ", DriveTrack(1, 2), 128);
  // Byte 9 is the high byte of the frame's checksum, so command and parameters stay readable and
  // only the sum is off.
  badFrame[9] ^= 1;
  Bytes badBlock = block;
  // Changes a data byte and leaves the sum behind the data alone. The length still fits a block of
  // 16 bytes plus two for the checksum, so the note must report the checksum and not fail to
  // recognise a block.
  badBlock[3] ^= 1;
  for (const Case& c : {
           Case{TRecordKind::FromBoard, FrameBytes("READ", DriveTrack(1, 20), 4384),
                "READ drive 1 track 20 length 4384"},
           Case{TRecordKind::FromBoard, FrameBytes("WRIT", DriveTrack(15, 0), 256),
                "WRIT drive 15 track 0 length 256"},
           Case{TRecordKind::ToBoard, FrameBytes("WSTA", wsBadBlock, 0), "WSTA status 2"},
           Case{TRecordKind::ToBoard, FrameBytes("WRIT", wsRefused, 0), "WRIT status 1"},
           Case{TRecordKind::FromBoard, badFrame, "a frame with a bad checksum"},
           Case{TRecordKind::ToBoard, block, "block of 16 bytes, checksum right"},
           Case{TRecordKind::ToBoard, badBlock, "block of 16 bytes, checksum WRONG"},
           Case{TRecordKind::FromBoard, test::Pattern(7), ""},
       }) {
    SCOPED_TRACE(c.Note);
    EXPECT_EQ(DescribeBytes(c.Direction, c.Data), c.Note);
  }

  // Names with spaces, a '#' and a line break survive the trip.
  const std::string odd = "my disk #2\nreally.dsk";
  // Times may repeat but not go back, so the facts at 0 come first. The header adds no event,
  // which leaves eight: open, two drives, two lines of bytes, lost, closed and dropped.
  const std::string text =
      RecordingHeader("1.4") + FactLine(0, OpenFact("serial", 403200, odd)) +
      FactLine(0, DriveFact(3, 4096, "fnv1a64:00000000000000ff", odd, true)) +
      FactLine(1, DriveFact(4, 0, "", "")) + BytesLine(2, TRecordKind::FromBoard, stat) +
      BytesLine(2.25, TRecordKind::ToBoard, mask) + FactLine(3, "lost the device went away") +
      FactLine(4, "closed") + FactLine(5, "dropped 17  # the recording fell behind");
  const TRecording recording = Parsed(text);
  EXPECT_EQ(recording.Version, "1.4");
  ASSERT_EQ(recording.Events.size(), 8u);
  const auto& e = recording.Events;
  EXPECT_EQ(e[0].Kind, TRecordKind::Open);
  EXPECT_EQ(e[0].LineKind, "serial");
  EXPECT_EQ(e[0].Speed, 403200);
  EXPECT_EQ(e[0].Name, odd);
  EXPECT_EQ(e[1].Kind, TRecordKind::Drive);
  EXPECT_EQ(e[1].Drive, 3);
  EXPECT_EQ(e[1].Size, 4096);
  EXPECT_EQ(e[1].Hash, "fnv1a64:00000000000000ff");
  EXPECT_TRUE(e[1].ReadOnly);
  EXPECT_EQ(e[1].Name, odd);
  EXPECT_EQ(e[2].Drive, 4);
  EXPECT_EQ(e[2].Hash, "") << "emptied";
  EXPECT_EQ(e[3].Bytes, stat);
  EXPECT_EQ(e[3].Kind, TRecordKind::FromBoard);
  EXPECT_EQ(e[4].Bytes, mask);
  EXPECT_DOUBLE_EQ(e[4].AtMs, 2.25);
  EXPECT_EQ(e[5].Kind, TRecordKind::Lost);
  EXPECT_EQ(e[5].Name, "the device went away");
  EXPECT_EQ(e[6].Kind, TRecordKind::Closed);
  EXPECT_EQ(e[7].Count, 17u);
}

TEST(SessionFile, ABadLineIsNamedByItsNumber) {
  const std::string head = RecordingHeader("1.4");
  struct Case {
    std::string Text, Reason;
  };
  for (const Case& c : {
           Case{"", "not a session recording: it is empty"},
           Case{"hello\n", "line 1: not a session recording"},
           Case{"vorlane-recording 2\n", "line 1: a recording of format 2; this program reads 1"},
           Case{head + "1.0 < 53 5\n", "line 7: '5' is not a byte in hex (two digits)"},
           Case{head + "1.0 <\n", "line 7: no bytes"},
           Case{head + "soon < 00\n", "line 7: 'soon' is not a time in milliseconds"},
           Case{head + "1.0 ? 00\n", "line 7: after the time comes '<', '>' or '!', not '?'"},
           Case{head + "2.0 < 00\n1.0 > 00\n", "line 8: its time is before the line above's"},
           Case{head + "1.0 ! drive 16 empty\n", "line 7: 'drive' needs a drive 0 to 15"},
           Case{head + "1.0 ! frobnicate\n", "line 7: unknown fact 'frobnicate'"},
           Case{head + "1.0 ! drive 2 100 fnv1a64:00 a.dsk\n",
                "line 7: 'drive' needs the image's hash after its size, then rw or ro"},
       }) {
    std::istringstream in(c.Text);
    TRecording recording;
    std::string reason;
    EXPECT_FALSE(ParseRecording(in, recording, reason)) << c.Text;
    // Only the beginning of the reason is compared, so the parser may add detail after the
    // expected words without breaking the test.
    EXPECT_EQ(reason.substr(0, c.Reason.size()), c.Reason) << reason;
  }
  // Cut down by hand: notes, blank lines and lines left out are no fault.
  const TRecording cut = Parsed(
      "vorlane-recording 1\n\n# only the poll that failed\n  5.0 < 53 54 41 54 00 00 00 "
      "00 a4 01   # a STAT\n");
  ASSERT_EQ(cut.Events.size(), 1u);
  EXPECT_EQ(cut.Events[0].Bytes.size(), 10u);
  // Only the note on a line of its own is kept. The "a STAT" behind the bytes is dropped, just
  // like the descriptions the recorder itself puts there.
  EXPECT_EQ(cut.Events[0].Notes, std::vector<std::string>{"only the poll that failed"})
      << "a note of its own line goes with the line after it";
}

TEST(ImageHash, TheSameBytesHashAlikeAsAFileAndAsADrive) {
  test::TTempDir dir;
  // The size is 204807 bytes, an odd number, so hashing in even-sized pieces has to cope with a
  // short last one.
  const Bytes image = test::Pattern(200 * 1024 + 7, 9);
  const auto path = dir.File("a.dsk", image);
  Bytes other = image;
  // The changed bit lies far into the image, so a hash that covered only its beginning would miss
  // it.
  other[150000] ^= 1;
  const auto otherPath = dir.File("b.dsk", other);
  std::int64_t size = 0;
  std::string reason;
  const std::string hash = FileHash(path.string(), size, reason);
  EXPECT_EQ(size, static_cast<std::int64_t>(image.size()));
  EXPECT_EQ(hash.substr(0, 8), "fnv1a64:");
  // Eight characters of prefix and sixteen hex digits for the 64 bits.
  EXPECT_EQ(hash.size(), 24u);
  EXPECT_NE(FileHash(otherPath.string(), size, reason), hash) << "one bit differs";
  TDriveTable table;
  ASSERT_GE(test::MountFile(table, 2, path), 0);
  std::int64_t driveSize = 0;
  EXPECT_EQ(ImageHash(table, 2, driveSize), hash);
  EXPECT_EQ(driveSize, static_cast<std::int64_t>(image.size()));
  EXPECT_EQ(ImageHash(table, 3, driveSize), "") << "an empty drive";
  EXPECT_EQ(FileHash((dir.Path() / "none.dsk").string(), size, reason), "");
  EXPECT_NE(reason.find("none.dsk: No such file or directory"), std::string::npos) << reason;
  table.UnmountImage(2);
}

// The recorder over the server's real line handling: what the server read and wrote, in order,
// with the server's own times; the line's loss and a new line; and what the drives held.
class SessionRecorderTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, so Time is ready when Recorder and Timing()
  // use it. The recorder wraps the opener given to Owner, which is how it gets to see the line's
  // bytes. The second function supplies the kind of line written in the open fact. Line borrows
  // the link, whose ownership passes to the caller of the opener.
  SessionRecorderTest()
      : Recorder(Time.Clock()),
        Server(Display, Events, Timing()),
        Owner(Server, Events,
              Recorder.Opener(
                  [this](const std::string&, int, TPortFailure&) {
                    auto link = std::make_unique<test::TScriptedLink>();
                    Line = link.get();
                    return link;
                  },
                  [](const std::string&) { return std::string("pseudo-terminal"); })) {}
  // Opens the port and lets its line be quiet for the tick after which the engine takes what
  // comes over it.
  bool Open(std::string& reason) {
    if (!Owner.Open({"/dev/pts/7", 403200, false}, reason))
      return false;
    // Two ticks of 10 ms each put the clock at 20, which the expected times below build on.
    for (int i = 0; i < 2; ++i) {
      Time.Advance(PollIntervalMs);
      Owner.Wake();
      Server.Tick();
    }
    return true;
  }
  // Gives the server the same manual clock as the recorder, so both agree on the time and it moves
  // only when a test advances it.
  TServerTiming Timing() {
    TServerTiming timing;
    timing.Clock = Time.Clock();
    return timing;
  }
  TRecording Recorded() {
    // Lines may still be on their way to the file, so it is read only after the writer has caught
    // up.
    Recorder.Drain();
    std::ifstream in(File);
    TRecording recording;
    std::string reason;
    EXPECT_TRUE(ParseRecording(in, recording, reason)) << reason;
    return recording;
  }

  test::TTempDir Dir;
  const std::string File = (Dir.Path() / "session.rec").string();
  test::TManualClock Time;
  // Declared before Owner and so destroyed after it, because the opener Owner holds comes from
  // this recorder.
  TSessionRecorder Recorder;
  test::TRecordingDisplay Display;
  test::TRecordingEvents Events;
  TDriveServer Server;
  TLineOwner Owner;
  // Null until the port is opened. The initializer runs after Owner is built, so the opener must
  // not be called before the constructor is done.
  test::TScriptedLink* Line = nullptr;
};

TEST_F(SessionRecorderTest, EveryByteBothWaysIsRecordedWithItsTimeAndTheFactsBesideIt) {
  std::string reason;
  ASSERT_TRUE(Recorder.Start(File, "1.4", reason)) << reason;
  const Bytes image = test::Pattern(4 * 128, 5);
  const auto path = Dir.File("a.dsk", image);
  std::int64_t size = 0;
  const std::string hash = FileHash(path.string(), size, reason);
  ASSERT_GE(test::MountFile(Server, 1, path), 0);
  // Told before the port opens, so the drive's fact comes ahead of the open fact. The hash belongs
  // to the image before the track write further down, which must not alter what was recorded.
  Recorder.Drive(Server.Table(), 1, "a.dsk");
  ASSERT_TRUE(Open(reason)) << reason;

  Time.Advance(5);
  Line->Arrive(FrameBytes("STAT", 0x0101, 3));
  Time.Advance(10);
  // A track write: the frame, then its block in two pieces.
  Line->Arrive(FrameBytes("WRIT", DriveTrack(1, 2), 128));
  // 128 bytes of data and two of checksum make 130, sent as 50 and then 80. The "WSTA" can come
  // only with the second piece.
  const Bytes block = Block(test::Pattern(128, 77));
  Time.Advance(1);
  Line->Arrive(Bytes(block.begin(), block.begin() + 50));
  Time.Advance(1);
  Line->Arrive(Bytes(block.begin() + 50, block.end()));
  Time.Advance(3);
  Line->Fail();

  const TRecording recording = Recorded();
  EXPECT_EQ(recording.Version, "1.4");
  struct Want {
    TRecordKind Kind;
    double AtMs;
    Bytes Data;
  };
  // Opening leaves the clock at 20, and the steps of 5, 10, 1, 1 and 3 ms give 25, 35, 36, 37 and
  // 40. Answers carry the time of the bytes that caused them because the clock stands still in
  // between. Only drive 1 holds an image, hence the mask 0x0002.
  const Want wanted[] = {
      {TRecordKind::Drive, 0, {}},
      {TRecordKind::Open, 0, {}},
      {TRecordKind::FromBoard, 25, FrameBytes("STAT", 0x0101, 3)},
      {TRecordKind::ToBoard, 25, FrameBytes("STAT", 0, 0x0002)},
      {TRecordKind::FromBoard, 35, FrameBytes("WRIT", DriveTrack(1, 2), 128)},
      {TRecordKind::ToBoard, 35, FrameBytes("WRIT", wsOK, 0)},
      {TRecordKind::FromBoard, 36, Bytes(block.begin(), block.begin() + 50)},
      {TRecordKind::FromBoard, 37, Bytes(block.begin() + 50, block.end())},
      {TRecordKind::ToBoard, 37, FrameBytes("WSTA", wsOK, 0)},
      {TRecordKind::Lost, 40, {}},
  };
  // Must stop the test on a mismatch, since the loop and the checks after it index the events
  // without looking at their number.
  ASSERT_EQ(recording.Events.size(), std::size(wanted));
  for (std::size_t i = 0; i < std::size(wanted); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(recording.Events[i].Kind, wanted[i].Kind);
    EXPECT_DOUBLE_EQ(recording.Events[i].AtMs, wanted[i].AtMs);
    EXPECT_EQ(recording.Events[i].Bytes, wanted[i].Data);
  }
  EXPECT_EQ(recording.Events[0].Hash, hash) << "the image as it was mounted";
  EXPECT_EQ(recording.Events[0].Size, 4 * 128);
  EXPECT_EQ(recording.Events[0].Name, "a.dsk");
  EXPECT_EQ(recording.Events[1].LineKind, "pseudo-terminal");
  EXPECT_EQ(recording.Events[1].Name, "/dev/pts/7");
  EXPECT_EQ(recording.Events[1].Speed, 403200);
  EXPECT_EQ(recording.Events[9].Name, "the device went away or hung up");
  Server.CloseAllImages();
}

TEST_F(SessionRecorderTest, AFileThatCannotBeMadeIsSaidAndNothingIsRecorded) {
  std::string reason;
  // The folder "no" does not exist, so the file cannot be created in it.
  EXPECT_FALSE(Recorder.Start((Dir.Path() / "no" / "such.rec").string(), "1.4", reason));
  EXPECT_NE(reason.find("such.rec: No such file or directory"), std::string::npos) << reason;
  EXPECT_FALSE(Recorder.Recording());
  ASSERT_TRUE(Open(reason)) << reason;
  Line->Arrive(FrameBytes("STAT", 0, 0));
  // With no image mounted the mask is 0, so the right answer has the same bytes as the request.
  EXPECT_EQ(Line->Sent, FrameBytes("STAT", 0, 0)) << "served as without a recording";
}

#ifndef _WIN32
// A disk that takes nothing for a while (a pipe nobody reads stands in for it): the server's
// thread hands lines over without waiting, what does not fit in the bound is lost, and the
// recording says how many where they would have been.
TEST(RecordWriter, FallingBehindLosesLinesAndSaysHowManyButNeverWaits) {
  test::TTempDir dir;
  const auto fifo = dir.Path() / "slow";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reading end is opened first, and without blocking, so that this open returns although
  // nobody writes yet and the writer's own open finds a reader.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
#ifdef F_SETPIPE_SZ
  ::fcntl(reader, F_SETPIPE_SZ, 4096);
#endif
  // The function makes the line that stands in for lost ones, given their number. The second
  // argument is the bound on what may wait.
  TRecordWriter writer([](std::uint64_t n) { return "dropped " + std::to_string(n) + "\n"; }, 1000);
  std::string reason;
  ASSERT_TRUE(writer.Open(fifo.string(), reason)) << reason;
  // Far more than the pipe and the bound together hold.
  const std::string line(99, 'x');
  const auto start = std::chrono::steady_clock::now();
  // Nothing reads the pipe until the thread below starts, so a write that waited for room would
  // not return at all.
  for (int i = 0; i < 2000; ++i)
    writer.Write(line + "\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20))
      << "the writes waited for the reader";
  EXPECT_GT(writer.Dropped(), 0u);
  const std::uint64_t dropped = writer.Dropped();

  // The reader takes everything; the last lines go out once room is back.
  std::string got;
  std::thread drain([&] {
    char chunk[4096];
    for (;;) {
      // The reading end does not block: an empty pipe with the writer still there gives -1, and 0
      // comes only once the writing end is closed. That is what ends this thread.
      const ssize_t n = ::read(reader, chunk, sizeof chunk);
      if (n > 0)
        got.append(chunk, static_cast<std::size_t>(n));
      else if (n == 0)
        return;
      else {
        // Nothing yet: wait until the writer's next bytes (or its close) are there to read.
        pollfd ready{reader, POLLIN, 0};
        ::poll(&ready, 1, 1000);
      }
    }
  });
  // Empties the queue first, so "last" finds room. Written straight away it could be dropped
  // itself and spoil both the count and the ending.
  writer.Drain();
  writer.Write("last\n");
  // Has to come before the join, as the reader returns only when the pipe is closed. The join in
  // turn has to come before got is read, because the thread appends to it.
  writer.Close();
  drain.join();
  ::close(reader);
  std::istringstream lines(got);
  std::uint64_t kept = 0, said = 0;
  for (std::string text; std::getline(lines, text);)
    if (text == line)
      ++kept;
    else if (text.rfind("dropped ", 0) == 0)
      said += std::stoull(text.substr(8));
    else
      EXPECT_EQ(text, "last");
  EXPECT_EQ(kept + said, 2000u) << "every line is either there or counted";
  // The count was taken after the last of the 2000 writes and before anything was read, so
  // equality also shows that nothing was lost while the queue drained.
  EXPECT_EQ(said, dropped);
  EXPECT_EQ(got.substr(got.size() - 5), "last\n");
}
#endif

}  // namespace
}  // namespace vorlane
