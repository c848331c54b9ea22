// libFuzzer target: the engine fed random bytes in random pieces across ticks, or streams built
// of valid and corrupt frames and blocks, with small real image files mounted. After every call
// into the engine each image must equal a shadow copy that changes only by a complete track
// write: a checksummed "WRIT" frame in the stream, its whole block with a right block checksum
// right behind it, and a "WSTA" sent in that same call. Anything else aborts the run.
//
// The first input byte chooses the mode: even, raw; odd, structured.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "drive_table.h"
#include "frame.h"
#include "poll_cycle.h"
#include "test_support.h"

namespace {

using vorlane::test::Bytes;
namespace fs = std::filesystem;

constexpr int ImageDrives = 2;  // drive 0 holds a small image, drive 1 an empty one
const Bytes InitialImages[ImageDrives] = {vorlane::test::Pattern(1024, 17), Bytes{}};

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

struct TStep {
  Bytes Arrive;       // bytes that come in one go
  int Ticks = 0;      // silent-or-not ticks after them
  bool Late = false;  // then a jump past the block limit
};

class THarness {
 public:
  THarness() : Cycle(Drives, Display, vorlane::BlockLimitMs, Time.Clock()) {
    for (int d = 0; d < ImageDrives; ++d)
      Paths[d] = (Dir.Path() / ("drive" + std::to_string(d) + ".dsk")).string();
  }

  void Run(const std::vector<TStep>& steps) {
    Reset();
    for (const TStep& step : steps) {
      if (!step.Arrive.empty()) {
        Link.Incoming.insert(Link.Incoming.end(), step.Arrive.begin(), step.Arrive.end());
        History.insert(History.end(), step.Arrive.begin(), step.Arrive.end());
        Call([&] { Cycle.OnBytesArrived(); });
      }
      for (int i = 0; i < step.Ticks; ++i) {
        Time.Advance(vorlane::PollIntervalMs);
        Call([&] { Cycle.PollPort(); });
      }
      if (step.Late) {
        Time.Advance(vorlane::BlockLimitMs + vorlane::PollIntervalMs);
        Call([&] { Cycle.PollPort(); });
      }
    }
    // However the input ended, the engine comes back to rest after enough quiet.
    Time.Advance(vorlane::BlockLimitMs + vorlane::PollIntervalMs);
    for (int i = 0; i < 3; ++i)
      Call([&] { Cycle.PollPort(); });
    if (Cycle.NeedsTick())
      Fail("the engine does not come to rest on a quiet line");
  }

 private:
  void Reset() {
    // The images stay mounted from one input to the next (unmounting would flush them to the
    // device every time); their files are rewritten under them instead.
    for (int d = 0; d < ImageDrives; ++d) {
      std::ofstream(Paths[d], std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(InitialImages[d].data()),
                 static_cast<std::streamsize>(InitialImages[d].size()));
      Shadow[d] = InitialImages[d];
      Stamp[d] = StampOf(Paths[d]);
      if (!Drives.IsMounted(d))
        Drives.MountImage(d, Paths[d]);
    }
    Link = vorlane::test::TScriptedLink{};
    Cycle.SetLink(&Link);
    History.clear();
  }

  template <typename F>
  void Call(F engine) {
    const std::size_t sentBefore = Link.Sent.size();
    engine();
    const bool statusSent = SentStatus(sentBefore);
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
      if (!statusSent || !ExplainedByWrites(d, now))
        Fail("an image changed by something other than a complete, checksummed track write");
      Shadow[d] = now;
    }
  }

  // Whether a "WSTA" frame went out since `from` (replies are whole frames or whole blocks).
  bool SentStatus(std::size_t from) const {
    const Bytes& sent = Link.Sent;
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

  // Whether `now` is the shadow with whole tracks replaced, each by a block that the stream
  // carried whole, with a right checksum, right behind a valid "WRIT" frame for that drive and
  // track. Several may land in one call when frames come back to back, and a later one may cover
  // part of an earlier one: each is taken where `now` shows it, but for what later ones cover.
  bool ExplainedByWrites(int drive, const Bytes& now) const {
    struct TCandidate {
      std::size_t Offset;
      std::span<const std::uint8_t> Data;
    };
    std::vector<TCandidate> candidates;
    for (std::size_t at = 0; at + vorlane::FrameSize <= History.size(); ++at) {
      vorlane::TFrame frame;
      if (!vorlane::DecodeFrame(
              std::span<const std::uint8_t, vorlane::FrameSize>(History.data() + at, 10), frame) ||
          frame.Cmd != vorlane::CmdWrite || vorlane::DriveOf(frame.Param1) != drive)
        continue;
      const std::size_t length = frame.Param2;
      const std::size_t blockAt = at + vorlane::FrameSize;
      if (length > vorlane::MaxTrackLen || blockAt + length + 2 > History.size())
        continue;
      const std::span<const std::uint8_t> data(History.data() + blockAt, length);
      if (vorlane::GetWord(History.data() + blockAt + length) != vorlane::BlockChecksum(data))
        continue;
      candidates.push_back(
          {static_cast<std::size_t>(vorlane::TrackOf(frame.Param1)) * length, data});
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

  vorlane::test::TTempDir Dir;
  std::string Paths[ImageDrives];
  Bytes Shadow[ImageDrives];
  std::pair<std::int64_t, std::uintmax_t> Stamp[ImageDrives];
  vorlane::TDriveTable Drives;
  vorlane::test::TRecordingDisplay Display;
  vorlane::test::TManualClock Time;
  vorlane::test::TScriptedLink Link;
  vorlane::TPollCycle Cycle;
  Bytes History;
};

Bytes Frame(const vorlane::TCommand& cmd, std::uint16_t p1, std::uint16_t p2) {
  const vorlane::TFrameBytes bytes = vorlane::EncodeFrame(vorlane::TFrame{cmd, p1, p2});
  return Bytes(bytes.begin(), bytes.end());
}

void Append(Bytes& to, const Bytes& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// Raw: pieces of the fuzzer's own bytes, each followed by 0 to 3 ticks, sometimes a late jump.
std::vector<TStep> RawSteps(TInput& in) {
  std::vector<TStep> steps;
  while (!in.Done()) {
    const std::uint8_t control = in.Byte();
    TStep step;
    step.Arrive = in.Take(control & 0x1F);
    step.Ticks = (control >> 5) & 0x3;
    step.Late = (control & 0x80) != 0 && (control & 0x1F) == 0;
    steps.push_back(std::move(step));
  }
  return steps;
}

// Structured: a stream of commands, most of them valid, some damaged, cut into pieces.
std::vector<TStep> StructuredSteps(TInput& in) {
  Bytes stream;
  std::vector<TStep> steps;
  auto flush = [&](int ticks, bool late) {
    // The stream so far arrives in pieces of a size the input chooses.
    std::size_t at = 0;
    while (at < stream.size()) {
      const std::size_t piece = 1 + in.Byte() % 64;
      TStep step;
      step.Arrive.assign(
          stream.begin() + static_cast<std::ptrdiff_t>(at),
          stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + piece)));
      step.Ticks = in.Byte() % 2;
      at += piece;
      steps.push_back(std::move(step));
    }
    stream.clear();
    steps.push_back(TStep{{}, ticks, late});
  };
  while (!in.Done()) {
    const std::uint8_t op = in.Byte();
    const int drive = in.Byte() % 3;  // 2 has no image
    const int track = in.Byte() % 8;
    const std::uint16_t length = static_cast<std::uint16_t>(in.Byte() % 200);
    switch (op % 8) {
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
        if (op % 8 == 3)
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
