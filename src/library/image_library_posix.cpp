#include "image_library.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace vorlane {

namespace {

// Looks at the name itself, never where a link leads.
bool StatName(int dirFd, const std::string& name, struct stat& st) {
  return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string TempName() {
  static std::random_device device;
  static std::mt19937_64 random(device());
  char text[32];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random()));
  return std::string(UploadPrefix) + text;
}

}  // namespace

std::unique_ptr<TImageLibrary> TImageLibrary::Open(const std::string& dir, std::string& reason,
                                                   TDeviceSync sync) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    reason = std::strerror(errno);
    return nullptr;
  }
  std::string shown = dir;
  while (shown.size() > 1 && shown.back() == '/')
    shown.pop_back();
  return std::unique_ptr<TImageLibrary>(new TImageLibrary(shown, TFd(fd), std::move(sync)));
}

void TImageLibrary::SyncFolder() const {
  std::string ignored;
  Sync(DirFd.Get(), TSyncTarget::Folder, ignored);
}

namespace {

// The UTF-8 of the characters a name must not hold beside the C0 controls: the C1 controls
// (U+0080 to U+009F) and those that turn the order of shown text around or mark it invisibly
// (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), with which a name would show
// as another ("\u202Egpj.dsk" shows as "ksd.jpg").
bool HiddenControlAt(std::string_view name, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    return i < name.size() ? static_cast<unsigned char>(name[i]) : 0u;
  };
  const unsigned a = byte(at), b = byte(at + 1), c = byte(at + 2);
  if (a == 0xC2 && b >= 0x80 && b <= 0x9F)
    return true;
  if (a == 0xD8 && b == 0x9C)
    return true;
  if (a == 0xE2 && b == 0x80 && (c == 0x8E || c == 0x8F || (c >= 0xAA && c <= 0xAE)))
    return true;
  return a == 0xE2 && b == 0x81 && c >= 0xA6 && c <= 0xA9;
}

}  // namespace

bool TImageLibrary::ValidName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '.')
    return false;
  for (std::size_t at = 0; at < name.size(); ++at) {
    const auto u = static_cast<unsigned char>(name[at]);
    if (name[at] == '/' || u < 0x20 || u == 0x7F || HiddenControlAt(name, at))
      return false;
  }
  return true;
}

std::vector<TLibraryImage> TImageLibrary::List() const {
  std::vector<TLibraryImage> images;
  // A descriptor of its own: readdir moves the position of the one it reads.
  int fd = ::openat(DirFd.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return images;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return images;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!ValidName(name))
      continue;
    struct stat st {};
    if (StatName(DirFd.Get(), name, st) && S_ISREG(st.st_mode))
      images.push_back({name, static_cast<std::int64_t>(st.st_size), FileIdOf(st)});
  }
  ::closedir(dir);
  std::sort(images.begin(), images.end(),
            [](const TLibraryImage& a, const TLibraryImage& b) { return a.Name < b.Name; });
  return images;
}

std::optional<TLibraryImage> TImageLibrary::Find(const std::string& name) const {
  struct stat st {};
  if (!ValidName(name) || !StatName(DirFd.Get(), name, st) || !S_ISREG(st.st_mode))
    return std::nullopt;
  return TLibraryImage{name, static_cast<std::int64_t>(st.st_size), FileIdOf(st)};
}

TFd TImageLibrary::OpenImage(const std::string& name, TLibraryResult& result, TFileId* id,
                             TImageAccess access) const {
  result = TLibraryResult::NotFound;
  if (!ValidName(name)) {
    result = TLibraryResult::BadName;
    return {};
  }
  // Looked at before it is opened, so that a device (a tape that rewinds on open, say) or a FIFO
  // is never opened at all; and again after, so that a name swapped in between is refused.
  struct stat before {};
  if (!StatName(DirFd.Get(), name, before) || !S_ISREG(before.st_mode))
    return {};
  const int mode = access == TImageAccess::ReadWrite ? O_RDWR : O_RDONLY;
  TFd fd(
      ::openat(DirFd.Get(), name.c_str(), mode | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.Valid() && errno != ENOENT && errno != ELOOP) {
    result = TLibraryResult::Failed;
    return {};
  }
  struct stat after {};
  if (!fd.Valid() || ::fstat(fd.Get(), &after) != 0 || !S_ISREG(after.st_mode) ||
      !(FileIdOf(before) == FileIdOf(after)))
    return {};
  if (id)
    *id = FileIdOf(after);
  result = TLibraryResult::Done;
  return fd;
}

std::unique_ptr<TImageFile> TImageLibrary::OpenImageFile(const std::string& name,
                                                         TImageAccess access,
                                                         TLibraryResult& result,
                                                         std::string& reason) const {
  TFd fd = OpenImage(name, result, nullptr, access);
  if (!fd.Valid()) {
    if (result == TLibraryResult::Failed)
      reason = std::strerror(errno);
    return nullptr;
  }
  auto image = TImageFile::Adopt(fd.Release(), reason, access);
  if (!image)
    result = TLibraryResult::Failed;
  return image;
}

TLibraryResult TImageLibrary::CreateBlank(const std::string& name, std::int64_t size,
                                          std::string& reason) {
  if (!ValidName(name))
    return TLibraryResult::BadName;
  TFd fd(::openat(DirFd.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0644));
  if (!fd.Valid()) {
    if (errno == EEXIST)
      return TLibraryResult::Exists;
    reason = std::strerror(errno);
    return TLibraryResult::Failed;
  }
  if (::ftruncate(fd.Get(), size) != 0) {
    reason = std::strerror(errno);
    ::unlinkat(DirFd.Get(), name.c_str(), 0);
    return TLibraryResult::Failed;
  }
  // Its size on the device before it is said to be made, then its name.
  if (!Sync(fd.Get(), TSyncTarget::NewFile, reason)) {
    ::unlinkat(DirFd.Get(), name.c_str(), 0);
    return TLibraryResult::Failed;
  }
  SyncFolder();
  return TLibraryResult::Done;
}

TLibraryResult TImageLibrary::Remove(const std::string& name, std::string& reason) {
  if (!ValidName(name))
    return TLibraryResult::BadName;
  struct stat st {};
  if (!StatName(DirFd.Get(), name, st) || !S_ISREG(st.st_mode))
    return TLibraryResult::NotFound;
  if (::unlinkat(DirFd.Get(), name.c_str(), 0) != 0) {
    reason = std::strerror(errno);
    return errno == ENOENT ? TLibraryResult::NotFound : TLibraryResult::Failed;
  }
  return TLibraryResult::Done;
}

std::unique_ptr<TImageLibrary::TUpload> TImageLibrary::BeginUpload(const std::string& name,
                                                                   TLibraryResult& result,
                                                                   std::string& reason) {
  result = TLibraryResult::BadName;
  if (!ValidName(name))
    return nullptr;
  struct stat st {};
  if (StatName(DirFd.Get(), name, st) && !S_ISREG(st.st_mode)) {
    result = TLibraryResult::NotFound;
    return nullptr;
  }
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string temp = TempName();
    TFd fd(::openat(DirFd.Get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0644));
    if (fd.Valid()) {
      result = TLibraryResult::Done;
      return std::unique_ptr<TUpload>(new TUpload(*this, name, temp, std::move(fd)));
    }
    if (errno != EEXIST)
      break;
  }
  reason = std::strerror(errno);
  result = TLibraryResult::Failed;
  return nullptr;
}

TImageLibrary::TUpload::~TUpload() {
  if (!Committed)
    ::unlinkat(Library.DirFd.Get(), Temp.c_str(), 0);
}

bool TImageLibrary::TUpload::Write(const char* data, std::size_t count, std::string& reason) {
  while (count > 0) {
    const ssize_t n = ::write(File.Get(), data, count);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      reason = n < 0 ? std::strerror(errno) : "the disk takes no more";
      return false;
    }
    data += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

TLibraryResult TImageLibrary::TUpload::Commit(bool mayReplace, bool& replaced,
                                              std::string& reason) {
  // On the device before it takes the name, so a power cut leaves the old image or the new one.
  if (!Library.Sync(File.Get(), TSyncTarget::NewFile, reason))
    return TLibraryResult::Failed;
  struct stat st {};
  replaced = StatName(Library.DirFd.Get(), Name, st);
  if (replaced && !S_ISREG(st.st_mode))
    return TLibraryResult::NotFound;
  if (!mayReplace) {
    // A new name only: a hard link fails if anything took the name meanwhile, with no moment
    // in which an image someone else made could be replaced.
    replaced = false;
    if (::linkat(Library.DirFd.Get(), Temp.c_str(), Library.DirFd.Get(), Name.c_str(), 0) != 0) {
      if (errno == EEXIST)
        return TLibraryResult::Exists;
      reason = std::strerror(errno);
      return TLibraryResult::Failed;
    }
    Committed = true;
    ::unlinkat(Library.DirFd.Get(), Temp.c_str(), 0);
    Library.SyncFolder();
    return TLibraryResult::Done;
  }
  if (::renameat(Library.DirFd.Get(), Temp.c_str(), Library.DirFd.Get(), Name.c_str()) != 0) {
    reason = std::strerror(errno);
    return TLibraryResult::Failed;
  }
  Committed = true;
  Library.SyncFolder();
  return TLibraryResult::Done;
}

void TImageLibrary::RemoveStaleUploads() {
  int fd = ::openat(DirFd.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.starts_with(UploadPrefix))
      stale.emplace_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : stale)
    ::unlinkat(DirFd.Get(), name.c_str(), 0);
}

}  // namespace vorlane
