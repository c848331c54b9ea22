// What the core's tests share, needing nothing above the core: frames as bytes, temporary image
// files and their mounting, a scripted link, a manual clock and recorders of what the server
// reports.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "activity.h"
#include "clock.h"
#include "drive_server.h"
#include "drive_table.h"
#include "frame.h"
#include "link.h"

namespace vorlane::test {

using Bytes = std::vector<std::uint8_t>;

Bytes FrameBytes(const char (&cmd)[5], std::uint16_t param1, std::uint16_t param2);
// A data block: the bytes and their block checksum, low byte first.
Bytes Block(const Bytes& data);
// Deterministic, position-dependent contents so that an off-by-one offset shows.
Bytes Pattern(std::size_t size, std::uint8_t seed = 0);

// Mounts a test's own image file, which must open: one that does not is the test's fault, and
// fails it with the system's reason. Returns the drive's gauge maximum, or -1 when it did not
// mount.
int MountFile(TDriveTable& table, int slot, const std::filesystem::path& path,
              TImageAccess access = TImageAccess::ReadWrite);
int MountFile(TDriveServer& server, int drive, const std::filesystem::path& path,
              TImageAccess access = TImageAccess::ReadWrite);

// A directory under the system's temporary folder, removed with everything in it.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  const std::filesystem::path& Path() const { return Root; }
  std::filesystem::path File(const std::string& name, const Bytes& contents) const;
  std::filesystem::path SizedFile(const std::string& name, std::int64_t size) const;

 private:
  std::filesystem::path Root;
};

// Byte strings one after the other, as they go down the line.
Bytes Joined(std::initializer_list<Bytes> parts);

Bytes ReadFile(const std::filesystem::path& path);
std::string ReadText(const std::filesystem::path& path);

// How many of this process's descriptors are open on the file: shows whether an image was
// really released, which mounting it again would not.
#ifndef _WIN32
int DescriptorsOpenOn(const std::filesystem::path& path);
#endif

// A link the test feeds by hand: Arrive() puts bytes where a read finds them, and every write is
// kept. Nothing arrives by itself, so the engine sees exactly what the test delivers, when the
// test says. Its state changes only when the test says too (Connect, Fail). Whoever owns it must
// not destroy it (nor a TLinkEnd of it) while it tells of news: the test fails if it does.
class TScriptedLink final : public ISerialLink {
 public:
  explicit TScriptedLink(TLineState state = TLineState::Open) : LineState(state) {}
  ~TScriptedLink() override;

  Bytes Incoming;  // arrived and not yet read
  Bytes Sent;
  // Writes in order, e.g. "write 10".
  std::vector<std::string> Events;
  TLineState LineState;
  // What Failure() gives while connecting, or once lost.
  TPortFailure Why;
  bool HasFailed = false;
  // Close() was called: the device let go of.
  bool Closed = false;
  std::function<void()> Arrival;
  // Runs as each write begins, for a test that wants a write to take time.
  std::function<void()> OnWrite;
  // What FarEndClosings() gives: a test counts up a program closing the far end.
  unsigned long Closings = 0;
  // What PartialFrameLimitMs() gives.
  int PartialLimitMs = 0;
  // What TakenInTurn() gives: a line board programs take in turn (a listening TCP port).
  bool InTurn = false;

  // Adds bytes to what has arrived and tells whoever listens.
  void Arrive(const Bytes& bytes);
  // The far end reached: the line is Open, and tells.
  void Connect();
  // Fails the line, as a pulled adapter does, and tells whoever listens.
  void Fail(TPortFailure why = {TPortProblem::Other, "the device went away or hung up"});
  // Tells whoever listens, and fails the test if the line or its end was destroyed meanwhile
  // (false when the line was).
  bool Tell();
  // A TLinkEnd of this line was destroyed (while it told, the test has failed).
  void EndDestroyed();
  // False once the line is destroyed, for a test that wants to see when.
  std::shared_ptr<bool> AliveFlag() const { return Alive; }

  std::size_t ReadAvailable(std::uint8_t* buffer, std::size_t count) override;
  void WriteWaiting(const std::uint8_t* buffer, std::size_t count) override;
  unsigned long FarEndClosings() const override { return Closings; }
  bool Lost() const override { return HasFailed; }
  std::string LostReason() const override { return HasFailed ? Why.Reason : std::string(); }
  TLineState State() const override { return HasFailed ? TLineState::Lost : LineState; }
  TPortFailure Failure() const override {
    return State() == TLineState::Open ? TPortFailure{} : Why;
  }
  int PartialFrameLimitMs() const override { return PartialLimitMs; }
  bool TakenInTurn() const override { return InTurn; }
  void Close() override { Closed = true; }
  void SetArrivalHandler(std::function<void()> handler) override { Arrival = std::move(handler); }

 private:
  // How deep in its own news the line is.
  int Telling = 0;
  // Shared with each telling, so that one that outlives the line can still see it went.
  std::shared_ptr<bool> Alive = std::make_shared<bool>(true);
  bool EndGoneWhileTelling = false;
};

// What a server holds of a scripted line: the test keeps the line itself, so that what went
// over it can still be read after the server has let it go and destroyed its end. The end is
// the line to its owner: destroying it while the line tells of news fails the test, as it would
// be a use after free with a real line.
class TLinkEnd final : public ISerialLink {
 public:
  explicit TLinkEnd(TScriptedLink& line) : Line(line) {}
  ~TLinkEnd() override { Line.EndDestroyed(); }
  std::size_t ReadAvailable(std::uint8_t* buffer, std::size_t count) override {
    return Line.ReadAvailable(buffer, count);
  }
  void WriteWaiting(const std::uint8_t* buffer, std::size_t count) override {
    Line.WriteWaiting(buffer, count);
  }
  bool Lost() const override { return Line.Lost(); }
  std::string LostReason() const override { return Line.LostReason(); }
  TLineState State() const override { return Line.State(); }
  TPortFailure Failure() const override { return Line.Failure(); }
  int PartialFrameLimitMs() const override { return Line.PartialFrameLimitMs(); }
  unsigned long FarEndClosings() const override { return Line.FarEndClosings(); }
  bool TakenInTurn() const override { return Line.TakenInTurn(); }
  void Close() override { Line.Close(); }
  void SetArrivalHandler(std::function<void()> handler) override {
    Line.SetArrivalHandler(std::move(handler));
  }

 private:
  TScriptedLink& Line;
};

#ifndef _WIN32
// Lowers the file-size limit for the life of the guard, so a write really comes back short (or
// fails with EFBIG, for root too) instead of raising SIGXFSZ, which is ignored meanwhile; both
// are put back afterwards.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(std::uint64_t bytes);
  ~TFileSizeLimit();
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
  std::uint64_t SavedCurrent = 0;
  void (*SavedHandler)(int) = nullptr;
};
#endif

#ifdef __linux__
// A small file system of the test's own, for a disk that fills: a tmpfs, or an ext4 of 1 KiB
// blocks in a file of its own through a loop device (made with mkfs.ext4 and mount), whose
// blocks a reservation takes one by one. Only root may mount either: Mounted() says whether
// there is one, and Why() why not.
enum class TDiskKind { Tmpfs, Ext4 };
class TSmallDisk {
 public:
  explicit TSmallDisk(std::uint64_t bytes, TDiskKind kind = TDiskKind::Tmpfs);
  ~TSmallDisk();
  TSmallDisk(const TSmallDisk&) = delete;
  TSmallDisk& operator=(const TSmallDisk&) = delete;
  bool Mounted() const { return IsMounted; }
  const std::string& Why() const { return WhyNot; }
  const std::filesystem::path& Path() const { return Place.Path(); }
  // Takes all the room left with a file of its own, a page at a time, so that the next block a
  // write needs is not there; returns the bytes it took.
  std::uint64_t Fill();
  // Gives that room back.
  void Free();
  // Gives back `bytes` of it: the filler is cut that much shorter.
  void Free(std::uint64_t bytes);
  // The bytes free for a file now.
  std::uint64_t Room() const;

 private:
  TTempDir Backing;
  TTempDir Place;
  bool IsMounted = false;
  std::string WhyNot;
};
#endif

#ifndef _WIN32
// Another process (a fork of the test) that opens an image as a server does and holds it until
// this object goes; Opened() says whether it could, Reason() why not.
class TImageHolder {
 public:
  TImageHolder(const std::filesystem::path& path, TImageAccess access);
  ~TImageHolder();
  TImageHolder(const TImageHolder&) = delete;
  TImageHolder& operator=(const TImageHolder&) = delete;
  bool Opened() const { return IsOpen; }
  const std::string& Reason() const { return Refusal; }
  int ProcessId() const { return Pid; }

 private:
  int Pid = -1;
  int Hold = -1;  // closed to let the holder end
  bool IsOpen = false;
  std::string Refusal;
};
#endif

// A clock that moves only when the test says.
class TManualClock {
 public:
  void Advance(int ms) { Now += std::chrono::milliseconds(ms); }
  TClock Clock() {
    return [this] { return Now; };
  }

 private:
  TTimePoint Now{};
};

// Records what the server host reports, a line each: "lost NAME" ("lost NAME for good" when it
// is not opened again), "back NAME", "waiting NAME: REASON", "failed NAME: REASON", "gone
// DRIVE", "flush failed DRIVE".
struct TRecordingEvents final : IServerEvents {
  std::vector<std::string> Said;
  void PortLost(const std::string& name, const std::string&, bool reopening) override {
    Said.push_back("lost " + name + (reopening ? "" : " for good"));
  }
  void PortBack(const std::string& name) override { Said.push_back("back " + name); }
  void PortWaiting(const std::string& name, const TPortFailure& failure) override {
    Said.push_back("waiting " + name + ": " + failure.Reason);
  }
  void PortFailed(const std::string& name, const TPortFailure& failure) override {
    Said.push_back("failed " + name + ": " + failure.Reason);
  }
  void ImageGone(int drive) override { Said.push_back("gone " + std::to_string(drive)); }
  void FlushFailed(int drive, const std::string&) override {
    Said.push_back("flush failed " + std::to_string(drive));
  }
};

struct TRecordingDisplay final : IActivityDisplay {
  std::vector<std::tuple<int, int, int>> Calls;
  void UpdateIndicators(int drive, int head, int track) override {
    Calls.emplace_back(drive, head, track);
  }
};

}  // namespace vorlane::test
