// A fingerprint of an image's bytes, so that a recording can say what each drive held and a
// replay can tell whether the server it plays against holds the same: 64-bit FNV-1a over the
// whole file, written "fnv1a64:" and 16 hex digits. Not proof against anyone who wants two
// images to agree, only against mistaking one image for another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vorlane {

class TDriveTable;

class TImageHasher {
 public:
  void Add(std::span<const std::uint8_t> bytes);
  std::string Text() const;

 private:
  std::uint64_t State = 0xcbf29ce484222325ull;
};

// The hash of what the drive holds now; empty for an empty drive or one whose image cannot be
// read to its end. Reads the whole image: a few tens of milliseconds for the largest the board
// can reach.
std::string ImageHash(const TDriveTable& table, int drive, std::int64_t& size);
// The same for a file; empty, with why in `reason`, when it cannot be read.
std::string FileHash(const std::string& path, std::int64_t& size, std::string& reason);

}  // namespace vorlane
