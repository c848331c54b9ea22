#include "drive_table.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#endif

#include <gtest/gtest.h>

#include "core_support.h"

namespace vorlane {
namespace {

using test::Bytes;
using test::TTempDir;

TEST(DriveTable, GaugeMaximumFollowsImageSize) {
  TTempDir dir;
  struct Case {
    std::int64_t size;
    int maxTrack;
  };
  const Case cases[] = {{0, 34},      {199999, 34},   {200000, 76},
                        {499999, 76}, {500000, 2047}, {17956864, 2047}};
  for (const Case& c : cases) {
    TDriveTable table;
    auto path = dir.SizedFile("size" + std::to_string(c.size) + ".dsk", c.size);
    EXPECT_EQ(test::MountFile(table, 2, path), c.maxTrack) << c.size;
    EXPECT_EQ(table.MaxTrack(2), c.maxTrack) << c.size;
  }
}

TEST(DriveTable, FailedMountSaysWhyAndChangesNothing) {
  TTempDir dir;
  auto readOnly = dir.File("ro.dsk", Bytes(100, 1));
  std::filesystem::permissions(
      readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  struct Case {
    std::string path;
    // The error whose words are the reason on POSIX; Windows gives its own words.
    int error;
  };
  const Case cases[] = {
      {(dir.Path() / "missing.dsk").string(), ENOENT},
      {readOnly.string(), EACCES},
      {dir.Path().string(), EISDIR},  // a directory is no image
  };
  const auto earlier = dir.SizedFile("earlier.dsk", 300000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TDriveTable table;
    // An image loaded and unloaded before: its gauge maximum must outlast the failure.
    test::MountFile(table, 1, earlier);
    table.UnmountImage(1);
    std::string reason;
    EXPECT_FALSE(table.MountImage(1, c.path, reason));
#ifdef _WIN32
    EXPECT_FALSE(reason.empty());
#else
    EXPECT_EQ(reason, std::strerror(c.error));
#endif
    EXPECT_FALSE(table.IsMounted(1));
    EXPECT_EQ(table.MaxTrack(1), 76);
    EXPECT_EQ(table.MountedMask(), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "missing.dsk")) << "mount created a file";
  EXPECT_EQ(test::ReadFile(readOnly), Bytes(100, 1));
}

TEST(DriveTable, MaskFollowsMountsAndUnmounts) {
  TTempDir dir;
  TDriveTable table;
  test::MountFile(table, 0, dir.File("a.dsk", {}));
  test::MountFile(table, 3, dir.File("b.dsk", {}));
  EXPECT_EQ(table.MountedMask(), 0x0009);
  test::MountFile(table, 15, dir.File("c.dsk", {}));
  EXPECT_EQ(table.MountedMask(), 0x8009);
  table.UnmountImage(3);
  EXPECT_EQ(table.MountedMask(), 0x8001);
  table.UnmountImage(3);  // already empty: stays so
  table.UnmountImage(0);
  table.UnmountImage(15);
  EXPECT_EQ(table.MountedMask(), 0);
  for (int slot = 0; slot < DriveCount; ++slot)
    EXPECT_FALSE(table.IsMounted(slot)) << slot;
  EXPECT_FALSE(table.IsMounted(-1));
  EXPECT_FALSE(table.IsMounted(16));
}

TEST(DriveTable, MisuseIsRejectedNotUndefined) {
  TTempDir dir;
  auto path = dir.File("a.dsk", {}).string();
  TDriveTable table;
  Bytes buffer(8);
  std::string reason;
  EXPECT_THROW(table.MountImage(16, path, reason), std::logic_error);
  EXPECT_THROW(table.MountImage(-1, path, reason), std::logic_error);
  EXPECT_THROW(table.ReadTrack(0, 0, 8, buffer.data()), std::logic_error);
  EXPECT_THROW(table.MountImage(0, nullptr, TImageAccess::ReadWrite), std::logic_error);
  EXPECT_FALSE(table.IsMounted(0)) << "no image was mounted";
  test::MountFile(table, 0, path);
  EXPECT_THROW(table.MountImage(0, path, reason), std::logic_error);
  auto again = TImageFile::Open(path, reason);
  ASSERT_NE(again, nullptr) << reason;
  EXPECT_THROW(table.MountImage(0, std::move(again), TImageAccess::ReadWrite), std::logic_error);
  EXPECT_TRUE(table.IsMounted(0));
}

TEST(DriveTable, TracksAreAddressedByTrackTimesLength) {
  TTempDir dir;
  const Bytes contents = test::Pattern(1000);
  auto path = dir.File("img.dsk", contents);
  TDriveTable table;
  test::MountFile(table, 2, path);

  Bytes buffer(137);
  ASSERT_EQ(table.ReadTrack(2, 3, 137, buffer.data()), 137u);
  EXPECT_EQ(buffer, Bytes(contents.begin() + 411, contents.begin() + 548));
  // The image ends inside track 7 at length 137 (959..1095): the count says so.
  EXPECT_EQ(table.ReadTrack(2, 7, 137, buffer.data()), 41u);
  EXPECT_EQ(table.ReadTrack(2, 8, 137, buffer.data()), 0u);

  const Bytes track = test::Pattern(137, 99);
  std::string reason;
  ASSERT_EQ(table.WriteTrack(2, 1, 137, track.data(), reason), 137u) << reason;
  Bytes expected = contents;
  std::copy(track.begin(), track.end(), expected.begin() + 137);
  EXPECT_EQ(test::ReadFile(path), expected) << "the write went straight to the file";
}

TEST(DriveTable, WritePastTheEndExtendsTheImage) {
  TTempDir dir;
  auto path = dir.File("small.dsk", Bytes(10, 0xAA));
  TDriveTable table;
  test::MountFile(table, 0, path);
  const Bytes track = test::Pattern(256, 3);
  std::string reason;
  ASSERT_EQ(table.WriteTrack(0, 5, 256, track.data(), reason), 256u) << reason;
  EXPECT_EQ(std::filesystem::file_size(path), 6u * 256u);
  Bytes back(256);
  EXPECT_EQ(table.ReadTrack(0, 5, 256, back.data()), 256u);
  EXPECT_EQ(back, track);
}

#ifndef _WIN32
TEST(DriveTable, ImageStaysOpenToOtherProgramsAndUnmountReleasesIt) {
  TTempDir dir;
  auto path = dir.File("shared.dsk", Bytes(512, 0));
  TDriveTable table;
  test::MountFile(table, 1, path);
  // Another program writing the file while it is mounted is seen by the next read.
  {
    std::FILE* other = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(other, nullptr);
    std::fputc(0x5A, other);
    std::fclose(other);
  }
  Bytes buffer(1);
  table.ReadTrack(1, 0, 1, buffer.data());
  EXPECT_EQ(buffer[0], 0x5A);
  EXPECT_EQ(test::DescriptorsOpenOn(path), 1);
  table.UnmountImage(1);
  EXPECT_FALSE(table.IsMounted(1));
  EXPECT_EQ(test::DescriptorsOpenOn(path), 0) << "unmount left the image open";
  {
    TDriveTable other;
    test::MountFile(other, 1, path);
    test::MountFile(other, 2, path);
  }
  EXPECT_EQ(test::DescriptorsOpenOn(path), 0) << "a table going away left an image open";
}
#endif

#ifndef _WIN32
// The file's name is taken away under the mounted image: deleted, or another file renamed over its
// path. Writes would vanish with the old file; they are refused, and reads go on as before.
TEST(DriveTable, ImageWithoutANameLeftTakesNoWrites) {
  struct Case {
    const char* name;
    bool replace;  // else delete
  };
  for (const Case& c : {Case{"deleted", false}, Case{"replaced by a rename", true}}) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    const Bytes contents = test::Pattern(1024);
    const auto path = dir.File("img.dsk", contents);
    TDriveTable table;
    test::MountFile(table, 4, path);
    EXPECT_FALSE(table.ImageGone(4));
    if (c.replace) {
      const auto newer = dir.File("newer.dsk", Bytes(1024, 0xEE));
      std::filesystem::rename(newer, path);
    } else {
      std::filesystem::remove(path);
    }
    EXPECT_TRUE(table.ImageGone(4));
    const Bytes track = test::Pattern(256, 5);
    std::string reason;
    EXPECT_EQ(table.WriteTrack(4, 1, 256, track.data(), reason), 0u);
    EXPECT_EQ(reason, "the image file was deleted or replaced");
    Bytes back(256);
    ASSERT_EQ(table.ReadTrack(4, 1, 256, back.data()), 256u);
    EXPECT_EQ(back, Bytes(contents.begin() + 256, contents.begin() + 512)) << "the old data";
    if (c.replace)
      EXPECT_EQ(test::ReadFile(path), Bytes(1024, 0xEE)) << "the new file is not written";
  }
}
#endif

#ifndef _WIN32
// A file-size limit (or a full disk) lets a track extending the file in only partly: the partial
// track must not stay behind the old end of the image.
TEST(DriveTable, ShortWriteThatGrewTheFileIsCutBack) {
  struct Case {
    const char* name;
    std::size_t oldSize;
  };
  // Track 1 of 4384 bytes is bytes 4384..8767: beyond an end at 1000, or right at an end at 4384.
  for (const Case& c : {Case{"past the old end", 1000}, Case{"at the old end", 4384}}) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    const Bytes contents = test::Pattern(c.oldSize);
    const auto path = dir.File("img.dsk", contents);
    TDriveTable table;
    test::MountFile(table, 0, path);
    const Bytes track = test::Pattern(4384, 9);
    std::string reason;
    {
      test::TFileSizeLimit limit(4384 + 2000);
      EXPECT_LT(table.WriteTrack(0, 1, 4384, track.data(), reason), 4384u);
    }
    EXPECT_EQ(test::ReadFile(path), contents);
    EXPECT_EQ(reason, std::strerror(EFBIG)) << "the system's own reason";
    // A write the limit lets through whole is kept.
    {
      test::TFileSizeLimit limit(4384 * 2);
      EXPECT_EQ(table.WriteTrack(0, 1, 4384, track.data(), reason), 4384u) << reason;
    }
    EXPECT_EQ(std::filesystem::file_size(path), 2u * 4384u);
  }
}
#endif

#ifdef __linux__
// Write protection is not only a refusal in the table: the file is not even open for writing, so
// no fault of ours can change it.
TEST(DriveTable, WriteProtectedImageIsOpenForReadingOnly) {
  TTempDir dir;
  const auto path = dir.File("img.dsk", test::Pattern(1024));
  TDriveTable table;
  test::MountFile(table, 0, path, TImageAccess::ReadOnly);
  test::MountFile(table, 1, dir.File("other.dsk", Bytes(1024, 0)));
  int found = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) != path)
      continue;
    const int fd = std::stoi(entry.path().filename().string());
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    ++found;
  }
  EXPECT_EQ(found, 1);
}
#endif

TEST(DriveTable, WrittenImagesAreTrackedUntilFlushed) {
  TTempDir dir;
  TDriveTable table;
  test::MountFile(table, 0, dir.File("a.dsk", Bytes(512, 0)));
  test::MountFile(table, 1, dir.File("b.dsk", Bytes(512, 0)), TImageAccess::ReadOnly);
  EXPECT_FALSE(table.AnyUnflushed());
  const Bytes track(256, 7);
  std::string reason;
  EXPECT_EQ(table.WriteTrack(1, 1, 256, track.data(), reason), 0u);
  EXPECT_EQ(reason, "the drive is write-protected");
  EXPECT_FALSE(table.AnyUnflushed());
  EXPECT_EQ(table.TracksWritten(), 0u);
  table.WriteTrack(0, 1, 256, track.data(), reason);
  table.WriteTrack(0, 0, 256, track.data(), reason);
  EXPECT_TRUE(table.AnyUnflushed());
  EXPECT_EQ(table.TracksWritten(), 2u);
  EXPECT_TRUE(table.Flush(0, reason)) << reason;
  EXPECT_FALSE(table.AnyUnflushed());
}

#ifdef _WIN32
// Windows shares a mounted image for reading and writing, as on Linux, and keeps it from being
// deleted or replaced until it is unmounted.
TEST(DriveTable, MountedImageIsSharedButCannotBeDeletedUntilUnmounted) {
  TTempDir dir;
  const auto path = dir.File("shared.dsk", Bytes(512, 0));
  TDriveTable table;
  test::MountFile(table, 1, path);
  {
    std::FILE* other = std::fopen(path.string().c_str(), "r+b");
    ASSERT_NE(other, nullptr) << "another program may read and write it";
    std::fputc(0x5A, other);
    std::fclose(other);
  }
  Bytes buffer(1);
  table.ReadTrack(1, 0, 1, buffer.data());
  EXPECT_EQ(buffer[0], 0x5A);
  std::error_code error;
  EXPECT_FALSE(std::filesystem::remove(path, error)) << "deleted under the mount";
  const auto newer = dir.File("newer.dsk", Bytes(512, 1));
  std::filesystem::rename(newer, path, error);
  EXPECT_TRUE(error) << "replaced under the mount";
  EXPECT_FALSE(table.ImageGone(1));
  table.UnmountImage(1);
  EXPECT_TRUE(std::filesystem::remove(path, error)) << "still held after the unmount";
}

// A program that holds the file without sharing it keeps it from being mounted, with the
// system's reason.
TEST(DriveTable, FileHeldWithoutSharingIsRefused) {
  TTempDir dir;
  const auto path = dir.File("held.dsk", Bytes(512, 0));
  const HANDLE holder = ::CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  TDriveTable table;
  // An image loaded and unloaded before: its gauge maximum must outlast the failure.
  test::MountFile(table, 0, dir.SizedFile("earlier.dsk", 300000));
  table.UnmountImage(0);
  std::string reason;
  EXPECT_FALSE(table.MountImage(0, path.string(), reason))
      << "mounted a file another program holds";
  EXPECT_FALSE(reason.empty());
  EXPECT_FALSE(table.IsMounted(0));
  EXPECT_EQ(table.MaxTrack(0), 76);
  ::CloseHandle(holder);
  EXPECT_EQ(test::MountFile(table, 0, path), 34);
}

// Paths are UTF-8 throughout; the file layer hands Windows the same name in UTF-16.
TEST(DriveTable, PathsBeyondAsciiAreTheFilesTheyName) {
  TTempDir dir;
  const auto path = dir.Path() / std::filesystem::path(u8"Диск ß 1.dsk");
  { std::ofstream(path, std::ios::binary).write("abcdefgh", 8); }
  const std::u8string utf8 = path.u8string();
  TDriveTable table;
  std::string reason;
  ASSERT_TRUE(table.MountImage(2, std::string(utf8.begin(), utf8.end()), reason)) << reason;
  Bytes buffer(4);
  ASSERT_EQ(table.ReadTrack(2, 1, 4, buffer.data()), 4u);
  EXPECT_EQ(buffer, (Bytes{'e', 'f', 'g', 'h'}));
}
#endif

#ifndef _WIN32
// A file the caller opened and checked (a library image) is taken as it is, with the same checks
// as a path: nothing but a regular file or a block device, and a drive that takes writes only
// from a file opened for them.
TEST(ImageFile, AdoptedDescriptorsGetThePathsChecks) {
  TTempDir dir;
  const auto image = dir.File("a.dsk", Bytes(4384, 7));
  const auto fifo = dir.Path() / "fifo.dsk";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  struct Case {
    const char* what;
    std::filesystem::path path;
    int flags;
    TImageAccess access;
    const char* refused;  // null: taken
  };
  const Case cases[] = {
      {"a file opened for both", image, O_RDWR, TImageAccess::ReadWrite, nullptr},
      {"a file opened to read, served to read", image, O_RDONLY, TImageAccess::ReadOnly, nullptr},
      {"a file opened to read, served to write", image, O_RDONLY, TImageAccess::ReadWrite,
       "Bad file descriptor"},
      {"a folder", dir.Path(), O_RDONLY, TImageAccess::ReadOnly, "Is a directory"},
      {"a FIFO", fifo, O_RDWR, TImageAccess::ReadWrite, "Not a disk image file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = ::open(c.path.c_str(), c.flags | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    std::string reason;
    const auto adopted = TImageFile::Adopt(fd, reason, c.access);
    if (c.refused) {
      EXPECT_EQ(adopted, nullptr);
      EXPECT_EQ(reason, c.refused);
      EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the refused descriptor was left open";
    } else {
      ASSERT_NE(adopted, nullptr) << reason;
      Bytes track(4384);
      EXPECT_EQ(adopted->ReadAt(0, track.data(), track.size()), track.size());
      EXPECT_EQ(track, Bytes(4384, 7));
      struct stat st {};
      ASSERT_EQ(::stat(c.path.c_str(), &st), 0);
      EXPECT_EQ(adopted->Identity(), (TFileId{static_cast<std::uint64_t>(st.st_dev),
                                              static_cast<std::uint64_t>(st.st_ino)}));
    }
  }
}
#endif

}  // namespace
}  // namespace vorlane
