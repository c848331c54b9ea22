// Fixtures shared by the protocol tests: frames as bytes, temporary image files, a scripted link
// and a recording display.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <optional>

#include "activity.h"
#include "board_client.h"
#include "frame.h"
#include "link.h"

namespace vorlane::test {

using Bytes = std::vector<std::uint8_t>;

Bytes FrameBytes(const char (&cmd)[5], std::uint16_t param1, std::uint16_t param2);
// A data block: the bytes and their block checksum, low byte first.
Bytes Block(const Bytes& data);
// Deterministic, position-dependent contents so that an off-by-one offset shows.
Bytes Pattern(std::size_t size, std::uint8_t seed = 0);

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

Bytes ReadFile(const std::filesystem::path& path);

// How many of this process's descriptors are open on the file: shows whether an image was
// really released, which mounting it again would not.
int DescriptorsOpenOn(const std::filesystem::path& path);

// A link whose incoming bytes are scripted poll by poll. Each poll-mode read takes the next
// chunk (an empty chunk is a silent poll); bytes a read cannot take stay for the next read, as
// in a driver's buffer. The write-data read takes from Block, and coming back short stands for
// the 5 s limit running out.
class TScriptedLink final : public ISerialLink {
 public:
  std::deque<Bytes> PollChunks;
  Bytes Block;
  Bytes Sent;
  // Mode switches, writes and waiting reads in order, e.g. "data", "write 10", "read 6", "poll".
  std::vector<std::string> Events;
  TLinkMode Mode = TLinkMode::Poll;

  void SetMode(TLinkMode mode) override;
  std::size_t Read(std::uint8_t* buffer, std::size_t count) override;
  void Write(const std::uint8_t* buffer, std::size_t count) override;
};

// The mask of a status poll that was answered; nothing when it was not.
inline std::optional<std::uint16_t> MaskOf(const TStatResult& stat) {
  if (stat.Error != TBoardError::None)
    return std::nullopt;
  return stat.Mask;
}

struct TRecordingDisplay final : IActivityDisplay {
  std::vector<std::tuple<int, int, int>> Calls;
  void UpdateIndicators(int drive, int head, int track) override {
    Calls.emplace_back(drive, head, track);
  }
};

}  // namespace vorlane::test
