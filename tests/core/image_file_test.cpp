// The image file on a real file system: a write that fails on a full disk or at a file-size
// limit leaves its track as it was, the open is never turned to a device by a link, and an image
// is served by one process at a time.
#include "image_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core_support.h"
#include "drive_table.h"

namespace vorlane {
namespace {

using test::Bytes;
using test::TTempDir;
namespace fs = std::filesystem;

constexpr std::size_t Track = 4384;

#ifndef _WIN32
// How many bytes differ between two images of one size: what a failed write left changed.
std::size_t Changed(const Bytes& before, const Bytes& after) {
  std::size_t changed =
      before.size() > after.size() ? before.size() - after.size() : after.size() - before.size();
  for (std::size_t at = 0; at < std::min(before.size(), after.size()); ++at)
    changed += before[at] != after[at];
  return changed;
}
#endif

#ifdef __linux__
// The attack's case: a sparse image (as `truncate -s` makes it) on a disk with room for one page
// more. Track 1 (bytes 4384 to 8767) begins in the page track 0 already has and runs into one
// never written; the system takes the first 3808 bytes and then has no page for the rest. The
// board is told status 3, and the track must still hold what it held.
TEST(ImageFile, AWriteTheDiskHasNoRoomForLeavesTheTrackAsItWas) {
  test::TSmallDisk disk(64 * 1024);
  if (!disk.Mounted())
    GTEST_SKIP() << disk.Why();
  const fs::path path = disk.Path() / "sparse.dsk";
  { std::ofstream create(path); }
  fs::resize_file(path, 8 * Track);
  TDriveTable table;
  ASSERT_EQ(test::MountFile(table, 1, path), 34);
  std::string reason;
  const Bytes first = test::Pattern(Track, 1);
  ASSERT_EQ(table.WriteTrack(1, 0, Track, first.data(), reason), Track) << reason;
  const Bytes before = test::ReadFile(path);
  ASSERT_GT(disk.Fill(), 0u);

  const Bytes second = test::Pattern(Track, 2);
  EXPECT_EQ(table.WriteTrack(1, 1, Track, second.data(), reason), 0u);
  EXPECT_EQ(reason, std::strerror(ENOSPC)) << "the system's own reason";
  const Bytes after = test::ReadFile(path);
  EXPECT_EQ(after, before) << "the failed write changed " << Changed(before, after) << " bytes";
  Bytes back(Track);
  ASSERT_EQ(table.ReadTrack(1, 1, Track, back.data()), Track);
  EXPECT_EQ(back, Bytes(Track, 0)) << "track 1 is no longer what the board last had of it";

  // With room again the same track goes in whole.
  disk.Free();
  ASSERT_EQ(table.WriteTrack(1, 1, Track, second.data(), reason), Track) << reason;
  ASSERT_EQ(table.ReadTrack(1, 1, Track, back.data()), Track);
  EXPECT_EQ(back, second);
}
#endif

#ifdef __linux__
// A track that would make the image longer, on a disk with room for part of it: the system
// reserves what room there is before it says no, past the file's end where nothing reads it.
// The failed write gives that room back, or a full disk stays fuller than it was (the next
// track written inside a sparse image, or the settings saved, then fail for want of it).
TEST(ImageFile, AWriteTheDiskHasNoRoomForTakesNoRoom) {
  test::TSmallDisk disk(1024 * 1024, test::TDiskKind::Ext4);
  if (!disk.Mounted())
    GTEST_SKIP() << disk.Why();
  const fs::path path = disk.Path() / "image.dsk";
  const Bytes contents = test::Pattern(2 * Track, 13);
  {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(contents.data()),
               static_cast<std::streamsize>(contents.size()));
  }
  TDriveTable table;
  test::MountFile(table, 0, path);
  ASSERT_GT(disk.Fill(), 0u);
  disk.Free(2048);
  const std::uint64_t room = disk.Room();
  ASSERT_GT(room, 0u);
  ASSERT_LT(room, Track);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  const Bytes track = test::Pattern(Track, 14);
  std::string reason;
  EXPECT_EQ(table.WriteTrack(0, 2, Track, track.data(), reason), 0u);
  EXPECT_EQ(reason, std::strerror(ENOSPC));
  EXPECT_EQ(test::ReadFile(path), contents);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_blocks, before.st_blocks) << "blocks kept past the image's end";
  EXPECT_EQ(disk.Room(), room);
}
#endif

#ifndef _WIN32
// Where the blocks exist and the write still comes up short (here a file-size limit that lands
// inside the image, inside track 1), the old bytes are put back: the track is as it was, whole.
TEST(ImageFile, AWriteCutShortInsideTheFileIsUndone) {
  TTempDir dir;
  const Bytes contents = test::Pattern(4 * Track, 3);
  const fs::path path = dir.File("full.dsk", contents);
  TDriveTable table;
  test::MountFile(table, 0, path);
  const Bytes track = test::Pattern(Track, 4);
  std::string reason;
  {
    test::TFileSizeLimit limit(8192);
    EXPECT_EQ(table.WriteTrack(0, 1, Track, track.data(), reason), 0u);
  }
  EXPECT_EQ(reason, std::strerror(EFBIG));
  const Bytes after = test::ReadFile(path);
  EXPECT_EQ(after, contents) << "the failed write changed " << Changed(contents, after) << " bytes";
}
#endif

#ifdef __linux__
// Counts the opens of one file (a FIFO, or a device node of the test's own) by anyone.
class TOpenCounter {
 public:
  explicit TOpenCounter(const fs::path& path) {
    Fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(Fd, 0) << std::strerror(errno);
    EXPECT_GE(::inotify_add_watch(Fd, path.c_str(), IN_OPEN), 0) << std::strerror(errno);
  }
  ~TOpenCounter() { ::close(Fd); }
  int Opens() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(Fd, buffer, sizeof buffer);
      if (n <= 0)
        return Count;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        Count += (event->mask & IN_OPEN) != 0;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int Fd = -1;
  int Count = 0;
};

// Turns `link` to `a` and `b` by turns (a new link renamed over it, as a person's `ln -sfn`
// could be raced) until told to stop.
class TFlippingLink {
 public:
  TFlippingLink(fs::path link, fs::path a, fs::path b)
      : Flipper([this, link = link.string(), a = a.string(), b = b.string()] {
          const std::string next = link + ".next";
          for (bool toA = false; !Stop; toA = !toA) {
            ::unlink(next.c_str());
            if (::symlink((toA ? a : b).c_str(), next.c_str()) == 0 &&
                ::rename(next.c_str(), link.c_str()) == 0)
              ++Flips;
          }
        }) {}
  ~TFlippingLink() {
    Stop = true;
    Flipper.join();
  }
  std::atomic<long> Flips{0};

 private:
  std::atomic<bool> Stop{false};
  std::thread Flipper;
};

// A link the user made to an image is followed, but a link turned to a FIFO or a device between
// the look and the open never gets that FIFO or device opened: not through the link itself, and
// not through a folder on the way that is a link turned to another folder.
TEST(ImageFile, ALinkFlippingToADeviceNeverGetsTheDeviceOpened) {
  TTempDir dir;
  const fs::path image = dir.File("image.dsk", test::Pattern(2 * Track, 5));
  const fs::path fifo = dir.Path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A device of the test's own (the null device's numbers), so that nobody else's opens count.
  const fs::path device = dir.Path() / "null";
  const bool haveDevice = ::mknod(device.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
  // Two folders with an entry of one name: the image in one, a FIFO in the other.
  fs::create_directories(dir.Path() / "good");
  fs::create_directories(dir.Path() / "bad");
  fs::copy_file(image, dir.Path() / "good" / "disk.dsk");
  ASSERT_EQ(::mkfifo((dir.Path() / "bad" / "disk.dsk").c_str(), 0600), 0);

  struct Case {
    const char* what;
    fs::path a, b;    // what the link flips between
    fs::path opened;  // what the server names: the link, or a name through it
    fs::path watched;
  };
  std::vector<Case> cases = {
      {"a link to the image or a FIFO", image, fifo, dir.Path() / "link.dsk", fifo},
      {"a folder link to the image's folder or a FIFO's", dir.Path() / "good", dir.Path() / "bad",
       dir.Path() / "folder" / "disk.dsk", dir.Path() / "bad" / "disk.dsk"},
  };
  if (haveDevice)
    cases.push_back({"a link to the image or a character device", image, device,
                     dir.Path() / "dev.dsk", device});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TOpenCounter counter(c.watched);
    const fs::path link = c.opened.filename() == "disk.dsk" ? c.opened.parent_path() : c.opened;
    fs::create_symlink(c.a, link);
    int opened = 0, refused = 0, tries = 0;
    long flips = 0;
    {
      TFlippingLink flipping(link, c.a, c.b);
      // Enough opens for the link to turn between a look and an open many times over, and more
      // (to a bound) until the flips have given both outcomes. The system folds opens it has
      // not yet told of into one, so they are counted after each.
      for (;
           (tries < 3000 || flipping.Flips < 3000 || opened == 0 || refused == 0) && tries < 50000;
           ++tries) {
        std::string reason;
        auto file = TImageFile::Open(c.opened.string(), reason);
        if (file)
          ++opened;
        else
          ++refused;
        counter.Opens();
      }
      flips = flipping.Flips;
    }
    EXPECT_EQ(counter.Opens(), 0) << "opened " << c.watched << " in " << tries << " tries ("
                                  << flips << " flips)";
    EXPECT_GT(opened, 0);
    EXPECT_GT(refused, 0) << "the link never pointed elsewhere in time";
  }
  if (!haveDevice)
    GTEST_SKIP() << "no device node of the test's own (only root may make one); the FIFO cases ran";
}

// The links a user makes on purpose lead to the image (relative or not, one after another);
// a link to a device or a FIFO is refused without opening it; a loop or a dangling link says so.
TEST(ImageFile, ALinkTheUserMadeIsFollowedOneStepAtATime) {
  TTempDir dir;
  fs::create_directories(dir.Path() / "disks");
  const Bytes contents = test::Pattern(Track, 6);
  dir.File("disks/image.dsk", contents);
  const fs::path fifo = dir.Path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("disks/image.dsk", dir.Path() / "relative.dsk");
  fs::create_symlink(dir.Path() / "relative.dsk", dir.Path() / "absolute.dsk");
  fs::create_symlink("../relative.dsk", dir.Path() / "disks" / "up.dsk");
  fs::create_symlink(dir.Path() / "disks", dir.Path() / "folder");
  fs::create_symlink(fifo, dir.Path() / "to-fifo.dsk");
  fs::create_symlink("loop-b.dsk", dir.Path() / "loop-a.dsk");
  fs::create_symlink("loop-a.dsk", dir.Path() / "loop-b.dsk");
  fs::create_symlink("nowhere.dsk", dir.Path() / "dangling.dsk");
  struct stat target {};
  ASSERT_EQ(::stat((dir.Path() / "disks" / "image.dsk").c_str(), &target), 0);

  struct Case {
    std::string name;
    const char* refused;  // null: opens the image
  };
  const Case cases[] = {
      {"relative.dsk", nullptr},
      {"absolute.dsk", nullptr},
      {"disks/up.dsk", nullptr},
      {"folder/image.dsk", nullptr},
      {"folder/../relative.dsk", nullptr},
      {"to-fifo.dsk", "Not a disk image file"},
      {"loop-a.dsk", std::strerror(ELOOP)},
      {"dangling.dsk", std::strerror(ENOENT)},
      {"disks/", std::strerror(EISDIR)},
      {"disks/image.dsk/", std::strerror(ENOTDIR)},
      {"folder", std::strerror(EISDIR)},
  };
  TOpenCounter counter(fifo);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason;
    auto file = TImageFile::Open((dir.Path() / c.name).string(), reason);
    if (c.refused) {
      EXPECT_EQ(file, nullptr);
      EXPECT_EQ(reason, c.refused);
      continue;
    }
    ASSERT_NE(file, nullptr) << reason;
    EXPECT_EQ(file->Identity(), FileIdOf(target));
    Bytes back(Track);
    EXPECT_EQ(file->ReadAt(0, back.data(), Track), Track);
    EXPECT_EQ(back, contents);
  }
  std::string none;
  EXPECT_EQ(TImageFile::Open("", none), nullptr);
  EXPECT_EQ(none, std::strerror(ENOENT));
  // A name relative to the working folder is one too.
  const fs::path was = fs::current_path();
  fs::current_path(dir.Path());
  std::string reason;
  EXPECT_NE(TImageFile::Open("relative.dsk", reason), nullptr) << reason;
  fs::current_path(was);
  EXPECT_EQ(counter.Opens(), 0) << "the FIFO was opened";
}
#endif

#ifdef __linux__
// Swaps the entries `a` and `b` (each renamed over the other at once, as a program saving over
// an image could be raced) until told to stop; Swaps() is 0 where the file system cannot.
class TSwappingEntries {
 public:
  TSwappingEntries(fs::path a, fs::path b)
      : Swapper([this, a = a.string(), b = b.string()] {
          while (!Stop &&
                 ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
            ++Count;
        }) {}
  ~TSwappingEntries() { Finish(); }
  // Stops the swapping; how many swaps were made.
  long Finish() {
    Stop = true;
    if (Swapper.joinable())
      Swapper.join();
    return Count;
  }

 private:
  std::atomic<bool> Stop{false};
  std::atomic<long> Count{0};
  std::thread Swapper;
};

// Not a link but the image's own name turned to a FIFO or a device between the look and the
// open (another file renamed over it): what is opened is what was looked at, so neither is ever
// opened.
TEST(ImageFile, AnEntryRenamedOverTheImageNeverGetsOpened) {
  TTempDir dir;
  const fs::path image = dir.File("image.dsk", test::Pattern(2 * Track, 11));
  const fs::path fifo = dir.Path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path device = dir.Path() / "null";
  const bool haveDevice = ::mknod(device.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
  std::vector<fs::path> others = {fifo};
  if (haveDevice)
    others.push_back(device);
  for (const fs::path& other : others) {
    SCOPED_TRACE(other.filename().string());
    TOpenCounter counter(other);
    int opened = 0, refused = 0, tries = 0;
    long swaps = 0;
    {
      TSwappingEntries swapping(image, other);
      for (; (tries < 3000 || opened == 0 || refused == 0) && tries < 50000; ++tries) {
        std::string reason;
        // Either name may hold either file at any moment.
        if (TImageFile::Open((tries % 2 ? image : other).string(), reason))
          ++opened;
        else
          ++refused;
        counter.Opens();
      }
      swaps = swapping.Finish();
    }
    // Each name back to its own file, for the next case.
    if (swaps % 2)
      ASSERT_EQ(::renameat2(AT_FDCWD, image.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE), 0);
    if (swaps == 0)
      GTEST_SKIP() << "the file system cannot swap two entries";
    EXPECT_EQ(counter.Opens(), 0) << "opened " << other << " in " << tries << " tries (" << swaps
                                  << " swaps)";
    EXPECT_GT(opened, 0);
    EXPECT_GT(refused, 0);
  }
}
#endif

#ifndef _WIN32
// Opens `name` as another user would (nobody, when the test runs as root) from the working
// folder `cwd`: whether it opened for writing, and why not.
std::pair<bool, std::string> OpenAsAnotherUser(const fs::path& cwd, const std::string& name) {
  int told[2];
  if (::pipe2(told, O_CLOEXEC) != 0)
    return {false, std::strerror(errno)};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(told[0]);
    std::string said = "0";
    if (::chdir(cwd.c_str()) != 0)
      said += std::string("chdir: ") + std::strerror(errno);
    else if (::geteuid() == 0 &&
             (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      said += std::string("setuid: ") + std::strerror(errno);
    else if (std::string reason; TImageFile::Open(name, reason))
      said = "1";
    else
      said += reason;
    [[maybe_unused]] const ssize_t ignored = ::write(told[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(told[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = ::read(told[0], buffer, sizeof buffer)) != 0;)
    if (n > 0)
      said.append(buffer, static_cast<std::size_t>(n));
    else if (errno != EINTR)
      break;
  ::close(told[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (said.empty())
    return {false, "the child said nothing"};
  return {said[0] == '1', said.substr(1)};
}

// A server run by a user who may pass through the folders on the way to an image but not list
// them (a home folder of mode 711, a folder shared that way), or started from a folder it may
// not read (sudo -u from another user's home), opens the image as any program would.
TEST(ImageFile, AFolderThatMayOnlyBePassedThroughIsNoObstacle) {
  TTempDir dir;
  fs::create_directories(dir.Path() / "pass");
  fs::create_directories(dir.Path() / "private");
  const fs::path image = dir.File("pass/image.dsk", test::Pattern(Track, 12));
  fs::create_symlink("image.dsk", dir.Path() / "pass" / "link.dsk");
  ASSERT_EQ(::chmod(image.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod((dir.Path() / "pass").c_str(), 0311), 0);
  ASSERT_EQ(::chmod((dir.Path() / "private").c_str(), 0100), 0);
  struct Case {
    fs::path cwd;
    std::string name;
  };
  const Case cases[] = {
      {dir.Path() / "private", image.string()},
      {dir.Path() / "private", (dir.Path() / "pass" / "link.dsk").string()},
      {dir.Path(), "pass/image.dsk"},
      {dir.Path() / "pass", "link.dsk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " from " + c.cwd.string());
    const auto [opened, reason] = OpenAsAnotherUser(c.cwd, c.name);
    EXPECT_TRUE(opened) << reason;
  }
  fs::permissions(dir.Path() / "pass", fs::perms::owner_all);
  fs::permissions(dir.Path() / "private", fs::perms::owner_all);
}
#endif

#ifndef _WIN32
// One image, one server: while another process holds an image, it is refused with who holds it;
// readers may share it, a writer may not; the lock goes with that process.
TEST(ImageFile, AnImageAnotherProcessHoldsIsRefusedWithWhoHoldsIt) {
  TTempDir dir;
  const fs::path path = dir.File("held.dsk", test::Pattern(Track, 7));
  const fs::path other = dir.Path() / "other-name.dsk";
  fs::create_symlink(path, other);
  struct Case {
    const char* what;
    TImageAccess held, wanted;
    bool refused;
  };
  const Case cases[] = {
      {"a writer against a writer", TImageAccess::ReadWrite, TImageAccess::ReadWrite, true},
      {"a reader against a writer", TImageAccess::ReadWrite, TImageAccess::ReadOnly, true},
      {"a writer against a reader", TImageAccess::ReadOnly, TImageAccess::ReadWrite, true},
      {"a reader beside a reader", TImageAccess::ReadOnly, TImageAccess::ReadOnly, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int holderPid = 0;
    {
      test::TImageHolder holder(path, c.held);
      ASSERT_TRUE(holder.Opened()) << holder.Reason();
      holderPid = holder.ProcessId();
      // By its own name and by another path to the same file alike.
      for (const fs::path& name : {path, other}) {
        std::string reason;
        auto image = TImageFile::Open(name.string(), reason, c.wanted);
        if (!c.refused) {
          EXPECT_NE(image, nullptr) << reason;
          continue;
        }
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(reason, "locked by core_tests (process " + std::to_string(holderPid) + ")");
      }
    }
    // The holder has ended: its lock went with it.
    std::string reason;
    EXPECT_NE(TImageFile::Open(path.string(), reason, c.wanted), nullptr) << reason;
  }
}

// Within one server a file may be open many times over (two drives, a check beside a drive); it
// stays locked against other processes until the last of them closes it, and its lock is
// shared again once none of them writes.
TEST(ImageFile, OneProcessMayHoldAnImageManyTimesOver) {
  TTempDir dir;
  const fs::path path = dir.File("twice.dsk", test::Pattern(Track, 8));
  auto refusedElsewhere = [&](TImageAccess access) {
    test::TImageHolder elsewhere(path, access);
    return !elsewhere.Opened();
  };
  std::string reason;
  auto reader = TImageFile::Open(path.string(), reason, TImageAccess::ReadOnly);
  ASSERT_NE(reader, nullptr) << reason;
  EXPECT_FALSE(refusedElsewhere(TImageAccess::ReadOnly));
  EXPECT_TRUE(refusedElsewhere(TImageAccess::ReadWrite));
  auto first = TImageFile::Open(path.string(), reason);
  ASSERT_NE(first, nullptr) << reason;
  auto second = TImageFile::Open(path.string(), reason);
  ASSERT_NE(second, nullptr) << reason;
  EXPECT_TRUE(refusedElsewhere(TImageAccess::ReadOnly));
  // The one that took the lock goes first; the others keep the file locked.
  reader.reset();
  EXPECT_TRUE(refusedElsewhere(TImageAccess::ReadOnly));
  first.reset();
  EXPECT_TRUE(refusedElsewhere(TImageAccess::ReadOnly));
  // Only read now: other readers are welcome again, writers not.
  reader = TImageFile::Open(path.string(), reason, TImageAccess::ReadOnly);
  ASSERT_NE(reader, nullptr) << reason;
  second.reset();
  EXPECT_FALSE(refusedElsewhere(TImageAccess::ReadOnly));
  EXPECT_TRUE(refusedElsewhere(TImageAccess::ReadWrite));
  reader.reset();
  EXPECT_FALSE(refusedElsewhere(TImageAccess::ReadWrite));
}
#endif

// The lock keeps other servers out but no other program's reads and writes of the tracks (the
// image is shared, as it always was): another handle of the file reads and writes a track while
// it is open, and cannot lock the file itself; a file another program has locked is refused.
TEST(ImageFile, AnOpenImageIsLockedButItsTracksStayOpenToOthers) {
  TTempDir dir;
  const Bytes contents = test::Pattern(2 * Track, 9);
  const fs::path path = dir.File("shared.dsk", contents);
  std::string reason;
  auto image = TImageFile::Open(path.string(), reason);
  ASSERT_NE(image, nullptr) << reason;
  const Bytes track = test::Pattern(Track, 10);
#ifdef _WIN32
  const HANDLE other = ::CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  OVERLAPPED at{};
  at.Offset = Track;
  DWORD done = 0;
  EXPECT_TRUE(::WriteFile(other, track.data(), Track, &done, &at) && done == Track)
      << ::GetLastError();
  Bytes back(Track);
  at = OVERLAPPED{};
  EXPECT_TRUE(::ReadFile(other, back.data(), Track, &done, &at) && done == Track)
      << ::GetLastError();
  EXPECT_EQ(back, Bytes(contents.begin(), contents.begin() + Track));
  // All of the file and far beyond, as another program's lock would take it.
  at = OVERLAPPED{};
  EXPECT_FALSE(::LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                            MAXDWORD, &at))
      << "the image is not locked";
  image.reset();
  at = OVERLAPPED{};
  ASSERT_TRUE(::LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                           MAXDWORD, &at))
      << "the lock outlived the image: " << ::GetLastError();
  EXPECT_EQ(TImageFile::Open(path.string(), reason), nullptr);
  EXPECT_EQ(reason, "locked by another program");
  ::CloseHandle(other);
#else
  const int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_EQ(::pwrite(other, track.data(), Track, Track), static_cast<ssize_t>(Track));
  Bytes back(Track);
  EXPECT_EQ(::pread(other, back.data(), Track, 0), static_cast<ssize_t>(Track));
  EXPECT_EQ(back, Bytes(contents.begin(), contents.begin() + Track));
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "the image is not locked";
  image.reset();
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "the lock outlived the image";
  EXPECT_EQ(TImageFile::Open(path.string(), reason), nullptr);
  EXPECT_EQ(reason.rfind("locked by", 0), 0u) << reason;
  ::close(other);
#endif
  EXPECT_NE(TImageFile::Open(path.string(), reason), nullptr) << reason;
  const Bytes after = test::ReadFile(path);
  EXPECT_TRUE(std::equal(track.begin(), track.end(), after.begin() + Track));
}

}  // namespace
}  // namespace vorlane
