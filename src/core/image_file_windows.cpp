#include "image_file.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "image_lock.h"

namespace vorlane {

namespace {

HANDLE AsHandle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// Paths come in UTF-8, as the rest of the program keeps them; Windows wants UTF-16.
std::wstring Wide(const std::string& text) {
  if (text.empty())
    return {};
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// The system's own words for an error, in UTF-8, without the line end it adds.
std::string Describe(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || !text)
    return "Windows error " + std::to_string(error);
  std::wstring wide(text, length);
  ::LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.'))
    wide.pop_back();
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                        nullptr, nullptr);
  return utf8;
}

OVERLAPPED At(std::int64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
  position.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return position;
}

}  // namespace

std::unique_ptr<TImageFile> TImageFile::Open(const std::string& path, std::string& reason,
                                             TImageAccess access) {
  // Shared for reading and writing, as other programs may use the image meanwhile; not for
  // deleting, so the file cannot vanish or be replaced while it is mounted. A file marked
  // read-only, or held by a program that shares it not, is refused by the system itself.
  const std::wstring name = Wide(path);
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  // The read-only mark is the owner's word even where the system would let a write through (an
  // administrator, or Wine run as root).
  if (access == TImageAccess::ReadWrite && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY)) {
    reason = Describe(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const DWORD wanted =
      access == TImageAccess::ReadWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  const HANDLE handle = ::CreateFileW(name.c_str(), wanted, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    reason = Describe(::GetLastError());
    return nullptr;
  }
  return Adopt(reinterpret_cast<std::intptr_t>(handle), reason, access);
}

std::unique_ptr<TImageFile> TImageFile::Adopt(std::intptr_t handle, std::string& reason,
                                              TImageAccess access) {
  // A pipe or a console holds no tracks.
  if (::GetFileType(AsHandle(handle)) != FILE_TYPE_DISK) {
    reason = "Not a disk image file";
    ::CloseHandle(AsHandle(handle));
    return nullptr;
  }
  std::unique_ptr<TImageFile> image(new TImageFile(handle, access));
  if (!image->Lock(reason))
    return nullptr;
  return image;
}

namespace {

// Windows locks are binding on reads and writes, so the lock sits on one byte far beyond any
// image (locks may lie past the end of a file): it keeps other servers out and no track in.
constexpr DWORD LockOffsetHigh = 0x7FFFFFFF;

bool TryLock(HANDLE handle, TLockKind kind) {
  OVERLAPPED at{};
  at.OffsetHigh = LockOffsetHigh;
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY |
                      (kind == TLockKind::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : DWORD{0});
  return ::LockFileEx(handle, flags, 0, 1, 0, &at) != 0;
}

void Unlock(HANDLE handle) {
  OVERLAPPED at{};
  at.OffsetHigh = LockOffsetHigh;
  ::UnlockFileEx(handle, 0, 1, 0, &at);
}

}  // namespace

bool PlaceImageLock(std::intptr_t handle, TLockKind kind, bool converting, std::string& reason) {
  // A lock of one kind is not turned into the other in place: it goes, and the new one is tried.
  if (converting)
    Unlock(AsHandle(handle));
  if (TryLock(AsHandle(handle), kind))
    return true;
  const DWORD error = ::GetLastError();
  if (converting)
    TryLock(AsHandle(handle),
            kind == TLockKind::Exclusive ? TLockKind::Shared : TLockKind::Exclusive);
  // A file system without locks (some network shares) serves as before.
  if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION)
    return true;
  // Windows does not say which program holds a lock.
  reason = error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION
               ? "locked by another program"
               : "cannot lock the image: " + Describe(error);
  return false;
}

void RemoveImageLock(std::intptr_t handle) {
  Unlock(AsHandle(handle));
}

long CurrentProcess() {
  return static_cast<long>(::GetCurrentProcessId());
}

bool TImageFile::Lock(std::string& reason) {
  LockedAs = Identity();
  Locked = HoldImageLock(LockedAs, Handle, Access == TImageAccess::ReadWrite, reason);
  return Locked;
}

TFileId TImageFile::Identity() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(AsHandle(Handle), &info))
    return {};
  return TFileId{info.dwVolumeSerialNumber,
                 (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

TImageFile::~TImageFile() {
  if (Locked)
    ReleaseImageLock(LockedAs, Handle);
  ::CloseHandle(AsHandle(Handle));
}

std::int64_t TImageFile::Size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(AsHandle(Handle), &size))
    return -1;
  return size.QuadPart;
}

std::size_t TImageFile::ReadAt(std::int64_t offset, std::uint8_t* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    OVERLAPPED position = At(offset + static_cast<std::int64_t>(done));
    DWORD got = 0;
    if (!::ReadFile(AsHandle(Handle), buffer + done, static_cast<DWORD>(count - done), &got,
                    &position) ||
        got == 0)
      break;
    done += got;
  }
  return done;
}

std::size_t TImageFile::WriteAt(std::int64_t offset, const std::uint8_t* buffer, std::size_t count,
                                std::string& reason) {
  const std::int64_t oldSize = Size();
  // What the track holds now, to be put back should the write come up short: a full disk under
  // a sparse or compressed file, a quota, an I/O error.
  const std::size_t inside = oldSize > offset
                                 ? static_cast<std::size_t>(std::min<std::int64_t>(
                                       oldSize - offset, static_cast<std::int64_t>(count)))
                                 : 0;
  std::vector<std::uint8_t> old(inside);
  const std::size_t kept = ReadAt(offset, old.data(), inside);
  DWORD failure = 0;
  auto put = [&](const std::uint8_t* from, std::size_t total) {
    std::size_t done = 0;
    while (done < total) {
      OVERLAPPED position = At(offset + static_cast<std::int64_t>(done));
      DWORD wrote = 0;
      if (!::WriteFile(AsHandle(Handle), from + done, static_cast<DWORD>(total - done), &wrote,
                       &position)) {
        failure = ::GetLastError();
        break;
      }
      if (wrote == 0)
        break;
      done += wrote;
    }
    return done;
  };
  const std::size_t written = put(buffer, count);
  if (written == count)
    return written;
  std::string why = failure != 0 ? Describe(failure) : "the file system took no more";
  // A failed WriteFile may have put part of what it was given and not said how much: all of the
  // track inside the file goes back then.
  const std::size_t reachedInside = failure != 0 ? inside : std::min(written, inside);
  const std::size_t undo = std::min(reachedInside, kept);
  // Putting back bytes the write never reached may fail as it did (a hole the disk has no room
  // for), which leaves them as they were: what counts is that the track reads as before.
  auto readsAsBefore = [&] {
    std::vector<std::uint8_t> now(undo);
    return ReadAt(offset, now.data(), undo) == undo &&
           now == std::vector<std::uint8_t>(old.begin(), old.begin() + undo);
  };
  bool restored = true;
  if (undo > 0 && put(old.data(), undo) != undo && !readsAsBefore()) {
    restored = false;
    why += "; the track's old contents could not be put back (" + Describe(::GetLastError()) +
           "), so it holds part of the new track";
  }
  // A short write that made the file longer leaves no part of the track behind the old end.
  bool cut = true;
  if (oldSize >= 0 && written > inside) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = oldSize;
    if (!::SetFileInformationByHandle(AsHandle(Handle), FileEndOfFileInfo, &end, sizeof end)) {
      cut = false;
      why += "; the file could not be cut back to its old length (" + Describe(::GetLastError()) +
             "), so part of the track stays past its old end";
    }
  }
  reason = std::move(why);
  return (restored ? reachedInside - undo : reachedInside) + (cut ? 0 : written - inside);
}

TImageFile::TLinkState TImageFile::LinkState(std::string& reason) const {
  // The open shares no deleting, so the file keeps its name while mounted; a delete asked for
  // before the mount (by a program that allowed it) still shows here.
  FILE_STANDARD_INFO info{};
  if (!::GetFileInformationByHandleEx(AsHandle(Handle), FileStandardInfo, &info, sizeof info)) {
    reason = Describe(::GetLastError());
    return TLinkState::Unknown;
  }
  return info.DeletePending ? TLinkState::Gone : TLinkState::Linked;
}

bool SystemSync(std::intptr_t handle, TSyncTarget target, std::string& reason) {
  // NTFS writes a folder's entries through its own journal; there is no call for them.
  if (target == TSyncTarget::Folder)
    return true;
  if (::FlushFileBuffers(AsHandle(handle)))
    return true;
  reason = Describe(::GetLastError());
  return false;
}

}  // namespace vorlane
