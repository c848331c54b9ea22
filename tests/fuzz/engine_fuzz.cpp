// libFuzzer target: the drive server and the owner of its line, as a front end runs them, fed
// random bytes in random pieces across ticks, or streams built of valid and corrupt frames and
// blocks, with small real image files mounted; between the bytes, the operator's and the line's
// doings: the line lost (its link fails) and back (the opener reopens it, or fails to), the port
// chosen again or another chosen (which may not open, and is then waited for), images unmounted
// (while a "WRIT" awaits its block too) and mounted again, closing, and the manual clock jumped,
// which moves the block limit and the flush schedule.
//
// After every call into the server each image must equal a shadow copy that changes only by a
// complete track write: a checksummed "WRIT" frame on one line, its whole block with a right
// block checksum right behind it on the same line, and a "WSTA" sent in that same call. Besides:
// an unmount or a close waits for no write that is not pending and for none that is, after the
// close has begun no image changes, nothing goes out on a line once the server has let go of it
// (a write it dropped gets no "WSTA" anywhere), every loss of the line is told once, the images are
// never said to be gone nor their flush to fail, and after enough quiet the server comes to rest.
// Anything else aborts the run.
//
// The first input byte chooses the mode: even, raw; odd, structured.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core_support.h"
#include "drive_server.h"
#include "frame.h"
#include "line_owner.h"

namespace {

using vorlane::test::Bytes;
using vorlane::test::TScriptedLink;
namespace fs = std::filesystem;

constexpr int ImageDrives = 2;  // drive 0 holds a small image, drive 1 an empty one
const Bytes InitialImages[ImageDrives] = {vorlane::test::Pattern(1024, 17), Bytes{}};
const vorlane::TServerTiming Timing = [] {
  vorlane::TServerTiming timing;
  timing.RetryIntervalMs = 1000;
  timing.FlushIdleMs = 1000;
  timing.FlushLatestFactor = 3;
  return timing;
}();

// Reads the fuzzer's bytes one at a time; past the end it gives zeros.
class TInput {
 public:
  TInput(const std::uint8_t* data, std::size_t size) : Data(data), Size(size) {}
  bool Done() const { return At >= Size; }
  std::uint8_t Byte() { return At < Size ? Data[At++] : 0; }
  std::uint16_t Word() { return static_cast<std::uint16_t>(Byte() | (Byte() << 8)); }
  Bytes Take(std::size_t count) {
    Bytes out;
    while (out.size() < count && !Done())
      out.push_back(Byte());
    return out;
  }

 private:
  const std::uint8_t* Data;
  std::size_t Size;
  std::size_t At = 0;
};

enum class TOp : std::uint8_t {
  Line,         // bytes arrive, then ticks, maybe a jump past the block limit
  LoseLine,     // the link fails, as a pulled adapter does
  OpenerWorks,  // whether reopening finds the port again (Arg odd: yes)
  Retry,        // a retry interval passes, then a tick
  Unmount,      // drive Arg % 3 (2 never has an image)
  Mount,        // drive Arg % ImageDrives again, when it is empty
  Close,        // the front end closing: Stop, then the port and the images closed
  Jump,         // the clock moves Arg * 25 ms, then a tick
  Reopen,       // the operator chooses the port again
  ChangePort,   // the operator chooses another port, waited for while it does not open
};
constexpr int ServerOps = 9;  // the ops after Line

struct TStep {
  TOp Op = TOp::Line;
  int Arg = 0;
  Bytes Arrive;       // bytes that come in one go
  int Ticks = 0;      // silent-or-not ticks after them
  bool Late = false;  // then a jump past the block limit
};

TStep ServerStep(int which, int arg) {
  TStep step;
  step.Op = static_cast<TOp>(1 + which % ServerOps);
  step.Arg = arg;
  return step;
}

// The images live in memory where the system offers a folder for it: the server puts written
// tracks on the device as it would on a real disk, and waiting for a disk would make every run
// with a write a hundred times slower without showing anything more.
bool UseMemoryForTemporaryFiles() {
  std::error_code error;
  if (std::getenv("TMPDIR") == nullptr && fs::is_directory("/dev/shm", error))
    ::setenv("TMPDIR", "/dev/shm", 0);
  return true;
}

class THarness {
 public:
  THarness() {
    for (int d = 0; d < ImageDrives; ++d)
      Paths[d] = (Dir.Path() / ("drive" + std::to_string(d) + ".dsk")).string();
  }

  void Run(const std::vector<TStep>& steps) {
    Reset();
    for (const TStep& step : steps)
      Do(step);
    // However the input ended, the server comes back to rest after enough quiet: no frame or
    // block awaited, every written track on the device. Only a line it is still trying to open
    // again keeps it ticking.
    for (int ms : {vorlane::BlockLimitMs + vorlane::PollIntervalMs,
                   Timing.FlushIdleMs * Timing.FlushLatestFactor}) {
      Time.Advance(ms);
      for (int i = 0; i < 3; ++i)
        Call([&] { Tick(); });
    }
    // A line it is still trying to open again wakes it once a second, and costs no tick.
    if (Server->NeedsTick() || Server->NextDeadline())
      Fail("the server does not come to rest on a quiet line");
    for (int d = 0; d < vorlane::DriveCount; ++d)
      if (Unmounting[d])
        Fail("an unmount still waits with no write pending");
    Owner.reset();
    Server.reset();
  }

 private:
  void Reset() {
    Owner.reset();
    Server.reset();
    Links.clear();
    Histories.clear();
    Released.clear();
    Events.Said.clear();
    Unmounting = {};
    OpenerWorks = true;
    StopAsked = Stopped = false;
    LossesCaused = 0;
    for (int d = 0; d < ImageDrives; ++d) {
      std::ofstream(Paths[d], std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(InitialImages[d].data()),
                 static_cast<std::streamsize>(InitialImages[d].size()));
      Shadow[d] = InitialImages[d];
      Stamp[d] = StampOf(Paths[d]);
    }
    vorlane::TServerTiming timing = Timing;
    timing.Clock = Time.Clock();
    Server = std::make_unique<vorlane::TDriveServer>(Display, Events, timing);
    Owner = std::make_unique<vorlane::TLineOwner>(
        *Server, Events,
        [this](const std::string&, int,
               vorlane::TPortFailure& failure) -> std::unique_ptr<vorlane::ISerialLink> {
          if (!OpenerWorks) {
            failure = {vorlane::TPortProblem::NotFound, "No such device"};
            return nullptr;
          }
          Links.push_back(std::make_unique<TScriptedLink>());
          Histories.emplace_back();
          return std::make_unique<vorlane::test::TLinkEnd>(*Links.back());
        });
    for (int d = 0; d < ImageDrives; ++d)
      MountOwnImage(d);
    Call([&] { OpenFuzzPort(); });
  }

  // The link the server serves now, if any: always the last one opened.
  TScriptedLink* Current() { return PortOpen() ? Links.back().get() : nullptr; }
  bool PortOpen() const { return Owner->View().State == vorlane::TPortState::Open; }
  // The host's wake-up: the owner's, then the engine's tick.
  void Tick() {
    Owner->Wake();
    Server->Tick();
  }

  void Do(const TStep& step) {
    switch (step.Op) {
      case TOp::Line:
        if (!step.Arrive.empty()) {
          if (TScriptedLink* link = Current()) {
            Histories.back().insert(Histories.back().end(), step.Arrive.begin(), step.Arrive.end());
            Call([&] { link->Arrive(step.Arrive); });
          }
        }
        for (int i = 0; i < step.Ticks; ++i) {
          Time.Advance(vorlane::PollIntervalMs);
          Call([&] { Tick(); });
        }
        if (step.Late) {
          Time.Advance(vorlane::BlockLimitMs + vorlane::PollIntervalMs);
          Call([&] { Tick(); });
        }
        break;
      case TOp::LoseLine:
        if (TScriptedLink* link = Current()) {
          ++LossesCaused;
          Call([&] { link->Fail(); });
          if (PortOpen())
            Fail("a failed line is still served");
        }
        break;
      case TOp::OpenerWorks:
        OpenerWorks = (step.Arg & 1) != 0;
        break;
      case TOp::Retry:
        Time.Advance(Timing.RetryIntervalMs);
        Call([&] { Tick(); });
        break;
      case TOp::Unmount: {
        const int drive = step.Arg % 3;
        if (Unmounting[drive] || !Server->Table().IsMounted(drive))
          break;
        Unmounting[drive] = true;
        Call([&] {
          Server->Replace(drive, [this, drive] {
            if (Server->WritePending())
              Fail("an image was unmounted under a write awaiting its block");
            if (Server->Table().IsMounted(drive))
              Fail("an unmount's end came with the image still mounted");
            Unmounting[drive] = false;
          });
        });
        break;
      }
      case TOp::Mount: {
        const int drive = step.Arg % ImageDrives;
        if (Unmounting[drive] || StopAsked || Server->Table().IsMounted(drive))
          break;
        Call([&] { MountOwnImage(drive); });
        break;
      }
      case TOp::Close:
        if (StopAsked)
          break;
        StopAsked = true;
        Call([&] {
          Server->Stop([this] {
            if (Server->WritePending())
              Fail("closing went ahead under a write awaiting its block");
            Stopped = true;
            Owner->Close();
            Server->CloseAllImages();
          });
        });
        break;
      case TOp::Jump:
        Time.Advance(step.Arg * 25);
        Call([&] { Tick(); });
        break;
      case TOp::Reopen:
        Call([&] { OpenFuzzPort(); });
        break;
      case TOp::ChangePort:
        Call([&] {
          std::string reason;
          Owner->Open({Owner->View().Name == "fuzz" ? "other" : "fuzz", 403200, true}, reason);
        });
        break;
    }
    CheckInvariants();
  }

  void CheckInvariants() {
    if (!Server->WritePending()) {
      for (int d = 0; d < vorlane::DriveCount; ++d)
        if (Unmounting[d])
          Fail("an unmount waits with no write pending");
      if (StopAsked && !Stopped)
        Fail("closing waits with no write pending");
    }
    int lost = 0;
    for (const std::string& said : Events.Said) {
      if (said.starts_with("gone") || said.starts_with("flush failed"))
        Fail(("the server said: " + said).c_str());
      lost += said.starts_with("lost") ? 1 : 0;
    }
    if (lost != LossesCaused)
      Fail("a lost line was not told of exactly once");
  }

  template <typename F>
  void Call(F server) {
    std::vector<std::size_t> sentBefore;
    for (const auto& link : Links)
      sentBefore.push_back(link->Sent.size());
    const bool stoppedBefore = Stopped;
    server();
    // The server may let go of a line in any call, having sent on it first; from then on nothing
    // more goes out on it.
    Released.resize(Links.size(), false);
    for (std::size_t i = 0; i < Links.size(); ++i) {
      if (PortOpen() && i + 1 == Links.size())
        continue;
      if (Released[i] && Links[i]->Sent.size() != sentBefore[i])
        Fail("the server sent on a line it had let go of");
      Released[i] = true;
    }
    bool statusSent = false;
    for (std::size_t i = 0; i < Links.size(); ++i)
      statusSent = statusSent || SentStatus(*Links[i], i < sentBefore.size() ? sentBefore[i] : 0);
    for (int d = 0; d < ImageDrives; ++d) {
      // A file untouched since the last look need not be read (a track far out makes it large).
      // The stamp's clock is coarse, so two writes close together may leave it as it was: after
      // a "WSTA" the file is read whatever its stamp says.
      const auto stamp = StampOf(Paths[d]);
      if (stamp == Stamp[d] && !statusSent)
        continue;
      Stamp[d] = stamp;
      const Bytes now = vorlane::test::ReadFile(Paths[d]);
      if (now == Shadow[d])
        continue;
      if (stoppedBefore)
        Fail("an image changed after closing");
      if (!statusSent || !ExplainedByWrites(d, now))
        Fail("an image changed by something other than a complete, checksummed track write");
      Shadow[d] = now;
    }
  }

  // Whether a "WSTA" frame went out on the link since `from` (replies are whole frames or whole
  // blocks).
  static bool SentStatus(const TScriptedLink& link, std::size_t from) {
    const Bytes& sent = link.Sent;
    for (std::size_t at = from; at + vorlane::FrameSize <= sent.size(); ++at) {
      vorlane::TFrame frame;
      if (std::equal(vorlane::CmdWriteStatus.begin(), vorlane::CmdWriteStatus.end(),
                     sent.begin() + static_cast<std::ptrdiff_t>(at)) &&
          vorlane::DecodeFrame(
              std::span<const std::uint8_t, vorlane::FrameSize>(sent.data() + at, 10), frame))
        return true;
    }
    return false;
  }

  // Whether `now` is the shadow with whole tracks replaced, each by a block that one line carried
  // whole, with a right checksum, right behind a valid "WRIT" frame for that drive and track.
  // Several may land in one call when frames come back to back, and a later one may cover part
  // of an earlier one: each is taken where `now` shows it, but for what later ones cover.
  bool ExplainedByWrites(int drive, const Bytes& now) const {
    struct TCandidate {
      std::size_t Offset;
      std::span<const std::uint8_t> Data;
    };
    std::vector<TCandidate> candidates;
    for (const Bytes& history : Histories) {
      for (std::size_t at = 0; at + vorlane::FrameSize <= history.size(); ++at) {
        vorlane::TFrame frame;
        if (!vorlane::DecodeFrame(
                std::span<const std::uint8_t, vorlane::FrameSize>(history.data() + at, 10),
                frame) ||
            frame.Cmd != vorlane::CmdWrite || vorlane::DriveOf(frame.Param1) != drive)
          continue;
        const std::size_t length = frame.Param2;
        const std::size_t blockAt = at + vorlane::FrameSize;
        if (length > vorlane::MaxTrackLen || blockAt + length + 2 > history.size())
          continue;
        const std::span<const std::uint8_t> data(history.data() + blockAt, length);
        if (vorlane::GetWord(history.data() + blockAt + length) != vorlane::BlockChecksum(data))
          continue;
        candidates.push_back(
            {static_cast<std::size_t>(vorlane::TrackOf(frame.Param1)) * length, data});
      }
    }
    // The last write to a byte decides it: going back from the last candidate, one is taken if
    // `now` shows it wherever no later one taken already decides; every byte no write decides
    // must be as it was, and the file as long as the old one or the furthest write.
    std::vector<bool> decided(now.size(), false);
    std::size_t end = Shadow[drive].size();
    for (auto c = candidates.rbegin(); c != candidates.rend(); ++c) {
      if (now.size() < c->Offset + c->Data.size())
        continue;
      bool shown = true;
      for (std::size_t j = 0; j < c->Data.size() && shown; ++j)
        shown = decided[c->Offset + j] || now[c->Offset + j] == c->Data[j];
      if (!shown)
        continue;
      for (std::size_t j = 0; j < c->Data.size(); ++j)
        decided[c->Offset + j] = true;
      end = std::max(end, c->Offset + c->Data.size());
    }
    if (now.size() != end)
      return false;
    for (std::size_t at = 0; at < now.size(); ++at) {
      const std::uint8_t before = at < Shadow[drive].size() ? Shadow[drive][at] : 0;
      if (!decided[at] && now[at] != before)
        return false;
    }
    return true;
  }

  // When the file was last changed, and its size: any write moves the first.
  static std::pair<std::int64_t, std::uintmax_t> StampOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return {static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            static_cast<std::uintmax_t>(st.st_size)};
  }

  [[noreturn]] static void Fail(const char* what) {
    std::fprintf(stderr, "engine_fuzz: %s\n", what);
    std::abort();
  }

  // The fuzzer's own image file, which must open: one that does not is the harness's fault.
  void MountOwnImage(int drive) {
    std::string reason;
    if (!Server->Mount(drive, Paths[drive], reason))
      Fail(("the image of drive " + std::to_string(drive) + " did not mount: " + reason).c_str());
  }
  // The opener fails whenever the steps say it does; why is no matter here.
  void OpenFuzzPort() {
    std::string reason;
    Owner->Open({"fuzz", 403200, false}, reason);
  }

  bool InMemory = UseMemoryForTemporaryFiles();  // before the folder is made
  vorlane::test::TTempDir Dir;
  std::string Paths[ImageDrives];
  Bytes Shadow[ImageDrives];
  std::pair<std::int64_t, std::uintmax_t> Stamp[ImageDrives];
  vorlane::test::TRecordingDisplay Display;
  vorlane::test::TRecordingEvents Events;
  vorlane::test::TManualClock Time;
  // Every link the opener made this run, each with the bytes the board sent over it.
  std::vector<std::unique_ptr<TScriptedLink>> Links;
  std::vector<Bytes> Histories;
  // Which links the server has let go of.
  std::vector<bool> Released;
  std::unique_ptr<vorlane::TDriveServer> Server;
  std::unique_ptr<vorlane::TLineOwner> Owner;
  bool OpenerWorks = true;
  std::array<bool, vorlane::DriveCount> Unmounting{};
  bool StopAsked = false;
  bool Stopped = false;
  int LossesCaused = 0;
};

Bytes Frame(const vorlane::TCommand& cmd, std::uint16_t p1, std::uint16_t p2) {
  const vorlane::TFrameBytes bytes = vorlane::EncodeFrame(vorlane::TFrame{cmd, p1, p2});
  return Bytes(bytes.begin(), bytes.end());
}

void Append(Bytes& to, const Bytes& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// Raw: pieces of the fuzzer's own bytes, each followed by 0 to 3 ticks, sometimes a late jump;
// a control byte with its top bit set and a count is a server operation instead.
std::vector<TStep> RawSteps(TInput& in) {
  std::vector<TStep> steps;
  while (!in.Done()) {
    const std::uint8_t control = in.Byte();
    const int count = control & 0x1F;
    if ((control & 0x80) != 0 && count != 0) {
      steps.push_back(ServerStep(count, in.Byte()));
      continue;
    }
    TStep step;
    step.Arrive = in.Take(static_cast<std::size_t>(count));
    step.Ticks = (control >> 5) & 0x3;
    step.Late = (control & 0x80) != 0;
    steps.push_back(std::move(step));
  }
  return steps;
}

// Structured: a stream of commands, most of them valid, some damaged, cut into pieces, with the
// server's operations between them, often where a frame or a block is half delivered.
std::vector<TStep> StructuredSteps(TInput& in) {
  Bytes stream;
  std::vector<TStep> steps;
  // The first `count` bytes of the stream arrive in pieces of a size the input chooses.
  auto deliver = [&](std::size_t count) {
    std::size_t at = 0;
    while (at < count) {
      const std::size_t piece = std::min<std::size_t>(1 + in.Byte() % 64, count - at);
      TStep step;
      step.Arrive.assign(stream.begin() + static_cast<std::ptrdiff_t>(at),
                         stream.begin() + static_cast<std::ptrdiff_t>(at + piece));
      step.Ticks = in.Byte() % 2;
      at += piece;
      steps.push_back(std::move(step));
    }
    stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(count));
  };
  auto flush = [&](int ticks, bool late) {
    deliver(stream.size());
    TStep quiet;
    quiet.Ticks = ticks;
    quiet.Late = late;
    steps.push_back(std::move(quiet));
  };
  while (!in.Done()) {
    const std::uint8_t op = in.Byte();
    const int drive = in.Byte() % 3;  // 2 has no image
    const int track = in.Byte() % 8;
    const std::uint16_t length = static_cast<std::uint16_t>(in.Byte() % 200);
    switch (op % 16) {
      case 0:
        Append(stream, Frame(vorlane::CmdStatus, in.Word(), in.Word()));
        break;
      case 1:
        Append(stream, Frame(vorlane::CmdRead, vorlane::DriveTrack(drive, track), length));
        break;
      case 2:
      case 3: {  // a write with its block, right or with a wrong checksum
        Append(stream, Frame(vorlane::CmdWrite, vorlane::DriveTrack(drive, track), length));
        Bytes data = in.Take(length);
        data.resize(length, 0x5A);
        Bytes block = vorlane::test::Block(data);
        if (op % 16 == 3)
          block.back() ^= 1 + in.Byte() % 255;
        Append(stream, block);
        break;
      }
      case 4: {  // a write whose block stops part way; the limit passes
        Append(stream, Frame(vorlane::CmdWrite, vorlane::DriveTrack(drive, track), length));
        Append(stream, in.Take(in.Byte() % (length + 1)));
        flush(0, true);
        break;
      }
      case 5:  // noise
        Append(stream, in.Take(in.Byte() % 40));
        break;
      case 6:  // quiet
        flush(1 + in.Byte() % 3, false);
        break;
      case 7: {  // a frame with one byte changed
        Bytes frame = Frame(vorlane::CmdWrite, vorlane::DriveTrack(drive, track), length);
        frame[in.Byte() % vorlane::FrameSize] ^= 1 + in.Byte() % 255;
        Append(stream, frame);
        break;
      }
      default: {  // a server operation once part of the stream is in
        deliver(in.Byte() % (stream.size() + 1));
        // The upper half of the byte reaches the operations past the first eight.
        steps.push_back(ServerStep(op / 16 * 8 + op % 16 - 8, in.Byte()));
        break;
      }
    }
  }
  flush(2, false);
  return steps;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static THarness harness;
  if (size == 0)
    return 0;
  TInput in(data + 1, size - 1);
  harness.Run((data[0] & 1) ? StructuredSteps(in) : RawSteps(in));
  return 0;
}
