/*
 * Supplies the core's tests with what they act on: frame and block bytes, image files, real limits
 * and small disks, a second process holding an image, and a link fed by hand. The guard types
 * change something of the process or the system in their constructor and undo it in their
 * destructor, so each must outlive the code that relies on it. A link's news runs through
 * TScriptedLink::Tell, which calls the owner's handler before it returns and then checks that
 * neither the line nor its end was destroyed meanwhile.
 */
#include "core_support.h"

#ifdef _WIN32
#include <process.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif
#ifdef __linux__
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>

namespace vorlane::test {

// Only an array of five chars binds here: a four-letter literal and its terminating zero, which is
// dropped.
Bytes FrameBytes(const char (&cmd)[5], std::uint16_t param1, std::uint16_t param2) {
  TFrame frame{{cmd[0], cmd[1], cmd[2], cmd[3]}, param1, param2};
  TFrameBytes bytes = EncodeFrame(frame);
  return Bytes(bytes.begin(), bytes.end());
}

Bytes Block(const Bytes& data) {
  Bytes block = data;
  // Summed before the trailer is added, so it covers the data alone; a sum of 0x1234 goes out as
  // 34 12.
  std::uint16_t sum = BlockChecksum(data);
  block.push_back(static_cast<std::uint8_t>(sum & 0xFF));
  block.push_back(static_cast<std::uint8_t>(sum >> 8));
  return block;
}

// i * 7 alone would repeat every 256 bytes; i / 251 shifts each later stretch. With seed 0, byte 0
// is 0 and byte 256 is (1792 + 1) & 0xFF = 1.
Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251 + seed) & 0xFF);
  return bytes;
}

namespace {
// The core takes paths as UTF-8 on every system.
std::string Utf8(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}
}  // namespace

// The failure is not fatal: the test runs on with -1, so callers that need the image must check
// for it.
int MountFile(TDriveTable& table, int slot, const std::filesystem::path& path,
              TImageAccess access) {
  std::string reason;
  if (!table.MountImage(slot, Utf8(path), reason, access)) {
    ADD_FAILURE() << "cannot mount " << Utf8(path) << " in drive " << slot << ": " << reason;
    return -1;
  }
  return table.MaxTrack(slot);
}

int MountFile(TDriveServer& server, int drive, const std::filesystem::path& path,
              TImageAccess access) {
  std::string reason;
  if (!server.Mount(drive, Utf8(path), reason, access)) {
    ADD_FAILURE() << "cannot mount " << Utf8(path) << " in drive " << drive << ": " << reason;
    return -1;
  }
  return server.Table().MaxTrack(drive);
}

TTempDir::TTempDir() {
#ifdef _WIN32
  // No mkdtemp: a name of the process and a counter, made until one is new.
  static int made = 0;
  // create_directory gives false for a name already taken, which moves on to the next number; a
  // real error throws, so the loop cannot spin on it.
  for (;;) {
    Root = std::filesystem::temp_directory_path() /
           ("vorlane-test-" + std::to_string(::_getpid()) + "-" + std::to_string(++made));
    if (std::filesystem::create_directory(Root))
      break;
  }
#else
  // mkdtemp writes the chosen name over the six X's, so the string must be writable and afterwards
  // holds the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "vorlane-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp failed");
  Root = pattern;
#endif
}

TTempDir::~TTempDir() {
  // A test may have taken away its own rights to the folder, which would stop the removal. The
  // error_code overloads keep the destructor from throwing.
  std::error_code ignored;
  std::filesystem::permissions(Root, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(Root, ignored);
}

std::filesystem::path TTempDir::File(const std::string& name, const Bytes& contents) const {
  auto path = Root / name;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(contents.data()),
            static_cast<std::streamsize>(contents.size()));
  return path;
}

// The size must not be negative, as the cast would make it huge. The bytes added by the resize
// read as zeros.
std::filesystem::path TTempDir::SizedFile(const std::string& name, std::int64_t size) const {
  auto path = File(name, {});
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
  return path;
}

Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A file that cannot be opened gives the same empty result as an empty one.
Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#ifndef _WIN32
int DescriptorsOpenOn(const std::filesystem::path& path) {
  // The links in /proc/self/fd hold resolved paths, so the path is resolved too before comparing;
  // a path that does not exist throws.
  const std::filesystem::path target = std::filesystem::canonical(path);
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::filesystem::path link = std::filesystem::read_symlink(entry.path(), error);
    if (!error && link == target)
      ++count;
  }
  return count;
}
#endif

#ifndef _WIN32
TFileSizeLimit::TFileSizeLimit(std::uint64_t bytes) {
  // A write past the limit then comes back short instead of ending the process.
  SavedHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  SavedCurrent = limit.rlim_cur;
  // Only the soft limit moves, so it can be raised again without privileges. With a limit of 100,
  // writing 300 bytes to an empty file takes 100, and the next write fails.
  limit.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

TFileSizeLimit::~TFileSizeLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  // The limit goes back before the signal handler does; the other order would leave a moment in
  // which a long write ends the process.
  limit.rlim_cur = SavedCurrent;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  ::signal(SIGXFSZ, SavedHandler);
}
#endif

#ifdef __linux__
// A disk that cannot be mounted is no test failure here: WhyNot keeps the reason and the caller
// asks Mounted().
TSmallDisk::TSmallDisk(std::uint64_t bytes, TDiskKind kind) {
  if (kind == TDiskKind::Tmpfs) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", Place.Path().c_str(), "tmpfs", MS_NOSUID, options.c_str()) == 0)
      IsMounted = true;
    else
      WhyNot = std::string("cannot mount a small tmpfs (only root may): ") + std::strerror(errno);
    return;
  }
  if (::geteuid() != 0) {
    WhyNot = "cannot mount a small ext4 (only root may)";
    return;
  }
  // The image lies in Backing, not in Place, because the mount hides whatever the mount point
  // holds.
  const std::filesystem::path image = Backing.Path() / "ext4.img";
  { std::ofstream create(image); }
  std::filesystem::resize_file(image, static_cast<std::uintmax_t>(bytes));
  // The paths are the test's own temporary ones: no character in them needs quoting but these.
  const std::string made = "mkfs.ext4 -q -F -b 1024 -m 0 -O ^has_journal '" + image.string() +
                           "' >/dev/null 2>&1 && mount -o loop '" + image.string() + "' '" +
                           Place.Path().string() + "' >/dev/null 2>&1";
  if (std::system(made.c_str()) == 0)
    IsMounted = true;
  else
    WhyNot = "cannot make and mount a small ext4 (mkfs.ext4, mount and a loop device needed)";
}

TSmallDisk::~TSmallDisk() {
  // Runs before the members' destructors, so the folders are removed with the mount already gone
  // from them; MNT_DETACH works even while files on it are open.
  if (IsMounted)
    ::umount2(Place.Path().c_str(), MNT_DETACH);
}

std::uint64_t TSmallDisk::Fill() {
  const int fd =
      ::open((Path() / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0)
    return 0;
  const std::string page(4096, 'f');
  std::uint64_t taken = 0;
  // A short write is counted and the loop goes on; it ends when a write takes nothing. Appending
  // lets a second Fill, after part was freed, continue the same filler and return only what it
  // added.
  for (;;) {
    const ssize_t n = ::write(fd, page.data(), page.size());
    if (n <= 0)
      break;
    taken += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  return taken;
}

void TSmallDisk::Free() {
  std::filesystem::remove(Path() / "filler");
}

void TSmallDisk::Free(std::uint64_t bytes) {
  const std::filesystem::path filler = Path() / "filler";
  const std::uintmax_t size = std::filesystem::file_size(filler);
  // Asking for more than the filler holds empties it instead of wrapping: 10000 less 4096 leaves
  // 5904, while 4096 less 10000 gives 0.
  std::filesystem::resize_file(filler, size > bytes ? size - bytes : 0);
}

std::uint64_t TSmallDisk::Room() const {
  struct statvfs room {};
  if (::statvfs(Place.Path().c_str(), &room) != 0)
    return 0;
  return static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize;
}
#endif

#ifndef _WIN32
TImageHolder::TImageHolder(const std::filesystem::path& path, TImageAccess access) {
  int told[2], hold[2];
  if (::pipe2(told, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe: " << std::strerror(errno);
    return;
  }
  Pid = ::fork();
  // The child drops its copy of the hold pipe's write end, or its own read below would never see
  // the end of the pipe.
  if (Pid == 0) {
    ::close(told[0]);
    ::close(hold[1]);
    std::string reason;
    auto image = TImageFile::Open(Utf8(path), reason, access);
    // One digit for the outcome, then the reason, so a refusal arrives as 0 followed by its text.
    const std::string said = (image ? "1" : "0") + reason;
    [[maybe_unused]] const ssize_t ignored = ::write(told[1], said.data(), said.size());
    ::close(told[1]);
    // Holds the image until the test lets go, or ends.
    char byte;
    // The read returns 0 once the write end is closed, also when the test process dies. _exit then
    // skips the destructors and buffered output copied from the test.
    while (::read(hold[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(told[1]);
  ::close(hold[0]);
  Hold = hold[1];
  std::string said;
  char buffer[512];
  // Reads to the end of the pipe, so the constructor returns only after the child has tried the
  // open. That end comes only because the parent closed its own write end above.
  for (;;) {
    const ssize_t n = ::read(told[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(told[0]);
  IsOpen = !said.empty() && said[0] == '1';
  Refusal = said.empty() ? "the holder said nothing" : said.substr(1);
}

// The hold pipe is closed before the wait, since the child ends on that; the other order would
// wait forever.
TImageHolder::~TImageHolder() {
  if (Hold >= 0)
    ::close(Hold);
  if (Pid > 0) {
    int status = 0;
    while (::waitpid(Pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}
#endif

TScriptedLink::~TScriptedLink() {
  *Alive = false;
}

bool TScriptedLink::Tell() {
  if (!Arrival)
    return true;
  // A real line is inside its own notification here: its owner may close it, never destroy it.
  const std::shared_ptr<bool> alive = Alive;
  // A depth, not a flag, because a handler may call Arrive or Connect and so tell again from
  // inside.
  ++Telling;
  // A copy: the owner may set another handler, or none, while this one runs.
  const std::function<void()> arrival = Arrival;
  arrival();
  // If the line is gone, its members are too, so only the local copy of the flag is read and the
  // count is left alone.
  if (!*alive) {
    ADD_FAILURE() << "the line was destroyed while it told of news";
    return false;
  }
  --Telling;
  // Reported once, by the outermost telling, however deep the end was destroyed.
  if (Telling == 0 && EndGoneWhileTelling) {
    EndGoneWhileTelling = false;
    ADD_FAILURE() << "the line's end was destroyed while the line told of news";
  }
  return true;
}

void TScriptedLink::EndDestroyed() {
  if (Telling > 0)
    EndGoneWhileTelling = true;
}

void TScriptedLink::Arrive(const Bytes& bytes) {
  // Stored before telling, so the handler can read the bytes at once; without a handler they wait
  // for a later read.
  Incoming.insert(Incoming.end(), bytes.begin(), bytes.end());
  Tell();
}

void TScriptedLink::Connect() {
  LineState = TLineState::Open;
  Tell();
}

// The failed state is set first, so the handler already sees the line as lost. The event is
// recorded after it returns, and only if the line still exists.
void TScriptedLink::Fail(TPortFailure why) {
  HasFailed = true;
  Why = std::move(why);
  // A real link is inside its own notification at this point, and its owner must not have
  // destroyed it.
  if (Tell())
    Events.push_back("failed");
}

// Zero means either nothing waiting or a failed line, which Lost() tells apart; bytes unread at
// the failure are no longer handed out.
std::size_t TScriptedLink::ReadAvailable(std::uint8_t* buffer, std::size_t count) {
  if (HasFailed)
    return 0;
  const std::size_t n = std::min(count, Incoming.size());
  std::copy_n(Incoming.begin(), n, buffer);
  Incoming.erase(Incoming.begin(), Incoming.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

void TScriptedLink::WriteWaiting(const std::uint8_t* buffer, std::size_t count) {
  if (HasFailed)
    return;
  // Runs before the bytes are recorded, so Sent does not yet show this write while it runs.
  if (OnWrite)
    OnWrite();
  Sent.insert(Sent.end(), buffer, buffer + count);
  Events.push_back("write " + std::to_string(count));
}

}  // namespace vorlane::test
