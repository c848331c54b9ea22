/*
 * Feeds a mounted image or a file through one running 64-bit state in 64 KiB pieces, so equal
 * bytes give equal text by either route without the whole being held in memory.
 */
#include "image_hash.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "drive_table.h"

namespace vorlane {

namespace {

constexpr std::size_t ChunkBytes = 64 * 1024;

}  // namespace

void TImageHasher::Add(std::span<const std::uint8_t> bytes) {
  std::uint64_t h = State;
  for (std::uint8_t b : bytes) {
    // The XOR comes before the multiply, which wraps modulo 2^64; the other order would give
    // different fingerprints.
    h ^= b;
    h *= 0x100000001b3ull;
  }
  State = h;
}

std::string TImageHasher::Text() const {
  char text[32];
  std::snprintf(text, sizeof text, "fnv1a64:%016llx", static_cast<unsigned long long>(State));
  return text;
}

std::string ImageHash(const TDriveTable& table, int drive, std::int64_t& size) {
  size = table.IsMounted(drive) ? table.ImageSize(drive) : -1;
  if (size < 0)
    return {};
  TImageHasher hasher;
  std::vector<std::uint8_t> chunk(ChunkBytes);
  for (std::int64_t at = 0; at < size;) {
    // For an image of 100000 bytes the pieces are 65536 and then 34464.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::int64_t>(ChunkBytes, size - at));
    const std::size_t got = table.ReadImage(drive, at, chunk.data(), want);
    if (got != want)
      return {};
    hasher.Add(std::span(chunk.data(), got));
    at += static_cast<std::int64_t>(got);
  }
  return hasher.Text();
}

std::string FileHash(const std::string& path, std::int64_t& size, std::string& reason) {
  // Cleared so that an older error is not given as the reason when the open sets none.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    reason = "cannot open " + path + ": " + std::strerror(errno ? errno : ENOENT);
    return {};
  }
  TImageHasher hasher;
  std::vector<char> chunk(ChunkBytes);
  size = 0;
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    // A read cut short by the file's end sets the fail bit, yet its bytes still count, so only
    // bad() below means an error.
    hasher.Add(std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), got));
    size += static_cast<std::int64_t>(got);
  }
  if (in.bad()) {
    reason = "cannot read " + path;
    return {};
  }
  return hasher.Text();
}

}  // namespace vorlane
