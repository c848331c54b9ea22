// The sixteen drive slots and the image file each one holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "device_sync.h"
#include "frame.h"
#include "image_file.h"

namespace vorlane {

// Gauge maximum for an image of the given size: small images are 35-track disks, medium
// ones 77-track, anything larger a hard-disk-like image.
int MaxTrackForSize(std::int64_t size);

class TDriveTable {
 public:
  // Every flush of an image goes through `sync`.
  explicit TDriveTable(TDeviceSync sync = SystemSync);
  ~TDriveTable();
  TDriveTable(const TDriveTable&) = delete;
  TDriveTable& operator=(const TDriveTable&) = delete;

  // Opens an existing image into an empty slot (as TImageFile::Open does) and mounts it; MaxTrack
  // then gives its gauge maximum. False, with the system's reason in `reason`, when the file
  // cannot be opened; the slot then stays empty and MaxTrack keeps its old value. Throws
  // std::logic_error for a slot outside 0-15 or one already mounted. A write-protected image is
  // opened for reading only and takes no track writes.
  bool MountImage(int slot, const std::string& path, std::string& reason,
                  TImageAccess access = TImageAccess::ReadWrite);
  // The same for an image already open (TImageFile::Open or Adopt, with the same access); returns
  // its gauge maximum. Throws std::logic_error for a null image too.
  int MountImage(int slot, std::unique_ptr<TImageFile> image, TImageAccess access);
  // Puts what was written on the device before the image is closed, without telling of a flush
  // that failed (Flush first to hear of one); an empty slot stays so.
  void UnmountImage(int slot);

  bool IsMounted(int slot) const;
  std::uint16_t MountedMask() const;

  // Both need a mounted slot and return the count transferred at track * length. A write to an
  // image whose file was deleted or replaced while mounted is refused (0 bytes written): it
  // would reach no file anybody can read again; so is one where the system cannot tell. A
  // write refused or come back short puts why in `reason`.
  std::size_t ReadTrack(int slot, int track, std::size_t length, std::uint8_t* buffer);
  std::size_t WriteTrack(int slot, int track, std::size_t length, const std::uint8_t* buffer,
                         std::string& reason);

  // Bytes of the mounted image from `offset` on, at most `count`: for a fingerprint of what the
  // drive holds (see image_hash.h). Fewer at the end of the file or when the read failed.
  std::size_t ReadImage(int slot, std::int64_t offset, std::uint8_t* buffer,
                        std::size_t count) const;
  bool IsWriteProtected(int slot) const;
  // The mounted image's size in bytes now, or -1 when the system cannot tell.
  std::int64_t ImageSize(int slot) const;

  // Whether the slot's image is mounted but its file has no name left; not when the system
  // cannot tell.
  bool ImageGone(int slot) const;

  // Images written since they were last put on the device.
  bool AnyUnflushed() const;
  // The tracks of the slot's image written since it was last put on the device, each counted
  // once however often it was written; 0 for an empty slot.
  int UnflushedTracks(int slot) const;
  // Puts one image's writes on the device; false, with the system's reason in `reason`, when the
  // device reports a failure. An image with nothing written since its last flush costs nothing.
  bool Flush(int slot, std::string& reason);
  // Tracks written since the table was made, for noticing that a write happened.
  std::uint64_t TracksWritten() const { return Written; }

  // Highest track on the drive's gauge, set at each mount and kept after; only the display
  // reads it.
  int MaxTrack(int slot) const { return GaugeMaximum.at(slot); }
  // Which file the drive holds (see TImageFile::Identity); all zero when empty.
  TFileId Identity(int slot) const;

 private:
  TDeviceSync Sync;
  std::array<std::unique_ptr<TImageFile>, DriveCount> Images;
  std::array<int, DriveCount> GaugeMaximum{};
  std::array<std::set<int>, DriveCount> Unflushed{};
  std::array<bool, DriveCount> ReadOnly{};
  std::uint64_t Written = 0;
  TImageFile& Mounted(int slot);
};

}  // namespace vorlane
