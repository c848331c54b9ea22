/*
 * Keeps up to sixteen open images, one per slot, and turns track requests into byte offsets within
 * them. Mounting fills a slot's image, write protection and gauge maximum together. A track write
 * passes the protection and link checks, is noted in the slot's set of unflushed tracks, and then
 * goes to the image. Flush uses that set to skip the device sync when nothing is pending, and
 * unmounting flushes before it closes the image.
 */
#include "drive_table.h"

namespace vorlane {

namespace {
void CheckSlot(int slot) {
  if (slot < 0 || slot >= DriveCount)
    throw std::logic_error("drive slot out of range");
}
// Tracks lie back to back at the caller's length, so track 76 of 4384 bytes starts at 333184. Both
// factors are widened first, which keeps the product in 64 bits.
std::int64_t TrackOffset(int track, std::size_t length) {
  return static_cast<std::int64_t>(track) * static_cast<std::int64_t>(length);
}
}  // namespace

// The results are highest track numbers counted from 0, hence 34 for 35 tracks. The limits are
// exclusive: 199999 bytes gives 34, 200000 gives 76. A size of -1 (unknown) also gives 34.
int MaxTrackForSize(std::int64_t size) {
  if (size < 200000)
    return 34;
  if (size < 500000)
    return 76;
  return 2047;
}

TDriveTable::TDriveTable(TDeviceSync sync) : Sync(std::move(sync)) {}
TDriveTable::~TDriveTable() {
  for (int slot = 0; slot < DriveCount; ++slot)
    UnmountImage(slot);
}

bool TDriveTable::MountImage(int slot, const std::string& path, std::string& reason,
                             TImageAccess access) {
  CheckSlot(slot);
  if (Images[slot])
    throw std::logic_error("drive slot already mounted");
  auto image = TImageFile::Open(path, reason, access);
  if (!image)
    return false;
  MountImage(slot, std::move(image), access);
  return true;
}

int TDriveTable::MountImage(int slot, std::unique_ptr<TImageFile> image, TImageAccess access) {
  CheckSlot(slot);
  if (Images[slot])
    throw std::logic_error("drive slot already mounted");
  if (!image)
    throw std::logic_error("no image to mount");
  // Every check that throws comes before this point, so a refused mount leaves the slot's state as
  // it was. The size must be read before the image is moved away.
  ReadOnly[slot] = access == TImageAccess::ReadOnly;
  GaugeMaximum[slot] = MaxTrackForSize(image->Size());
  Images[slot] = std::move(image);
  return GaugeMaximum[slot];
}

TFileId TDriveTable::Identity(int slot) const {
  return IsMounted(slot) ? Images[slot]->Identity() : TFileId{};
}

void TDriveTable::UnmountImage(int slot) {
  CheckSlot(slot);
  // A flush that fails here has nobody to tell: the drive server flushes each image itself, and
  // tells, before it unmounts it.
  std::string untold;
  if (Images[slot])
    Flush(slot, untold);
  Images[slot].reset();
  Unflushed[slot].clear();
}

bool TDriveTable::IsMounted(int slot) const {
  return slot >= 0 && slot < DriveCount && Images[slot] != nullptr;
}

std::uint16_t TDriveTable::MountedMask() const {
  std::uint16_t mask = 0;
  for (int i = 0; i < DriveCount; ++i)
    if (Images[i])
      mask |= static_cast<std::uint16_t>(1u << i);
  return mask;
}

TImageFile& TDriveTable::Mounted(int slot) {
  CheckSlot(slot);
  if (!Images[slot])
    throw std::logic_error("drive slot is empty");
  return *Images[slot];
}

std::size_t TDriveTable::ReadTrack(int slot, int track, std::size_t length, std::uint8_t* buffer) {
  return Mounted(slot).ReadAt(TrackOffset(track, length), buffer, length);
}

std::size_t TDriveTable::ReadImage(int slot, std::int64_t offset, std::uint8_t* buffer,
                                   std::size_t count) const {
  // An empty or out-of-range slot reads as 0 bytes here, where ReadTrack throws.
  if (!IsMounted(slot))
    return 0;
  return Images[slot]->ReadAt(offset, buffer, count);
}

std::size_t TDriveTable::WriteTrack(int slot, int track, std::size_t length,
                                    const std::uint8_t* buffer, std::string& reason) {
  TImageFile& image = Mounted(slot);
  auto refuse = [&](const std::string& why) {
    reason = why;
    return std::size_t{0};
  };
  if (ReadOnly[slot])
    return refuse("the drive is write-protected");
  std::string why;
  switch (image.LinkState(why)) {
    case TImageFile::TLinkState::Linked:
      break;
    case TImageFile::TLinkState::Gone:
      return refuse("the image file was deleted or replaced");
    case TImageFile::TLinkState::Unknown:
      return refuse("the system cannot tell whether the image file is still there: " + why);
  }
  // Noted before the write, since even one that comes back short may have left bytes changed in
  // the file.
  Unflushed[slot].insert(track);
  ++Written;
  return image.WriteAt(TrackOffset(track, length), buffer, length, reason);
}

bool TDriveTable::IsWriteProtected(int slot) const {
  return IsMounted(slot) && ReadOnly[slot];
}

std::int64_t TDriveTable::ImageSize(int slot) const {
  // An empty slot gives -1 too, the same as a size the system cannot tell.
  return IsMounted(slot) ? Images[slot]->Size() : -1;
}

bool TDriveTable::ImageGone(int slot) const {
  // Unknown is not gone, so its reason is not wanted here.
  std::string unknownWhy;
  return IsMounted(slot) && Images[slot]->LinkState(unknownWhy) == TImageFile::TLinkState::Gone;
}

bool TDriveTable::AnyUnflushed() const {
  for (const std::set<int>& tracks : Unflushed)
    if (!tracks.empty())
      return true;
  return false;
}

int TDriveTable::UnflushedTracks(int slot) const {
  return static_cast<int>(Unflushed.at(slot).size());
}

bool TDriveTable::Flush(int slot, std::string& reason) {
  // at() throws std::out_of_range for a bad slot, which covers the unchecked indexing after it.
  if (Unflushed.at(slot).empty() || !Images[slot])
    return true;
  Unflushed[slot].clear();
  return Images[slot]->Flush(Sync, reason);
}

}  // namespace vorlane
