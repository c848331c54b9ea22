#include "virtual_port.h"

#include <fcntl.h>
#include <poll.h>
#ifdef __linux__
#include <sys/epoll.h>
#include <sys/inotify.h>
#endif
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <span>
#include <thread>

#include "frame.h"

namespace vorlane {

namespace {

// How long a close seen while the terminal is still held may wait for the note that tells
// whether it was the holder's. The next program's open is noted within microseconds of its taking
// the terminal; this is for a machine under load.
constexpr int DoubtLimitMs = 50;

// The frame at the end of `bytes`, when those ten bytes are one; else nothing.
std::vector<std::uint8_t> LastFrame(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < FrameSize)
    return {};
  const std::span<const std::uint8_t, FrameSize> tail(bytes.data() + bytes.size() - FrameSize,
                                                      FrameSize);
  TFrame frame;
  if (!DecodeFrame(tail, frame))
    return {};
  return {tail.begin(), tail.end()};
}

}  // namespace

TVirtualPort::~TVirtualPort() {
  Close();
}

bool TVirtualPort::Open(std::string& reason) {
  Close();
  if (!Pair.Open(reason))
    return false;
  const int controller = Pair.Controller();
  const int flags = ::fcntl(controller, F_GETFL);
  if (flags < 0 || ::fcntl(controller, F_SETFL, flags | O_NONBLOCK) != 0) {
    reason = std::string("fcntl: ") + std::strerror(errno);
    Close();
    return false;
  }
#ifdef __linux__
  // Watched before the path is told to anybody, so that no opener goes unseen.
  NewsFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ReadyFd = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event news{};
  news.events = EPOLLIN;
  news.data.fd = NewsFd;
  if (NewsFd < 0 || ReadyFd < 0 ||
      ::inotify_add_watch(NewsFd, DevicePath().c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_MODIFY) < 0 ||
      ::epoll_ctl(ReadyFd, EPOLL_CTL_ADD, NewsFd, &news) != 0) {
    // Served as a plain pair, held by somebody at all times.
    for (int* fd : {&NewsFd, &ReadyFd})
      if (*fd >= 0) {
        ::close(*fd);
        *fd = -1;
      }
    return true;
  }
  Pair.LetGoOfDevice();
  TakeNotes();
  Watched = true;
#endif
  return true;
}

void TVirtualPort::Close() {
  for (int* fd : {&NewsFd, &ReadyFd})
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
  Pair.Close();
  Watched = Holding = Refusing = Watching = Written = false;
  Inbox.clear();
  Forget();
  FailureReason.clear();
}

std::vector<TVirtualPort::TNote> TVirtualPort::TakeNotes() {
  std::vector<TNote> notes;
#ifdef __linux__
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = ::read(NewsFd, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* note = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + note->len);
      if (note->mask & IN_Q_OVERFLOW)
        notes.push_back(TNote::Lost);
      else if (note->mask & IN_OPEN)
        notes.push_back(TNote::Opened);
      else if (note->mask & IN_CLOSE_WRITE)
        notes.push_back(TNote::Closed);
      else if (note->mask & IN_MODIFY)
        notes.push_back(TNote::Wrote);
    }
  }
#endif
  return notes;
}

bool TVirtualPort::HungUp() const {
  pollfd p{Pair.Controller(), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) != 0;
}

bool TVirtualPort::HasRoom() const {
  pollfd p{Pair.Controller(), POLLOUT, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLOUT) != 0;
}

void TVirtualPort::Refuse(bool refuse) {
  if (refuse == Refusing)
    return;
  if (::chmod(DevicePath().c_str(), refuse ? 0 : (S_IRUSR | S_IWUSR)) == 0)
    Refusing = refuse;
}

void TVirtualPort::WatchController(bool watch) {
#ifdef __linux__
  if (watch == Watching)
    return;
  epoll_event bytes{};
  bytes.events = EPOLLIN;
  bytes.data.fd = Pair.Controller();
  if (::epoll_ctl(ReadyFd, watch ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, Pair.Controller(), &bytes) == 0)
    Watching = watch;
#else
  (void)watch;
#endif
}

void TVirtualPort::TakeNews() {
  if (!Watched)
    return;
  Note(TakeNotes());
  if (HungUp()) {
    if (Holding || !Inbox.empty() || Era != TEra::Known)
      CleanUp();
    return;
  }
  if (!Holding) {
    // Nobody else of this user may open it now, before any byte of this program is taken.
    Refuse(true);
    Holding = true;
    WatchController(true);
  }
  FollowNotes();
  SettleDoubt();
}

void TVirtualPort::SettleDoubt() {
  // The note that settles a doubt is a moment away when the holder has gone (the next
  // program's open). When none comes, two programs had the line and the one still there is
  // served on with what came meanwhile.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(DoubtLimitMs);
  while (Era == TEra::Doubt) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    pollfd news{NewsFd, POLLIN, 0};
    if (left <= 0 || ::poll(&news, 1, static_cast<int>(left)) <= 0)
      break;
    Note(TakeNotes());
    FollowNotes();
  }
  if (Era != TEra::Doubt)
    return;
  if (HungUp()) {
    CleanUp();
    return;
  }
  Era = TEra::Known;
  Ready.insert(Ready.end(), Doubtful.begin(), Doubtful.end());
  Doubtful.clear();
}

void TVirtualPort::Note(const std::vector<TNote>& notes) {
  Inbox.insert(Inbox.end(), notes.begin(), notes.end());
}

void TVirtualPort::FollowNotes() {
  for (std::size_t at = 0; at < Inbox.size(); ++at) {
    switch (Inbox[at]) {
      case TNote::Closed:
        Era = TEra::Doubt;
        break;
      case TNote::Opened:
        // After a close: the program seen to close was the holder, this is the next one. With
        // no close before it: a second program got in before the first was seen (root, or both
        // at once), and both have the line.
        if (Era == TEra::Doubt)
          NewHolder();
        break;
      case TNote::Wrote:
        if (Era == TEra::Doubt) {
          // The program still there has written: one of two has gone, the other is served on,
          // with what came meanwhile.
          Era = TEra::Known;
          Ready.insert(Ready.end(), Doubtful.begin(), Doubtful.end());
          Doubtful.clear();
        } else if (Era != TEra::Known) {
          NewcomerWrote = true;
        }
        break;
      case TNote::Lost:
        // What happened cannot be told in order: taken as a change of holder, whose request is
        // then sorted out from what waits.
        NewHolder();
        break;
    }
  }
  Inbox.clear();
}

void TVirtualPort::CleanUp() {
  // Refused first, so that nobody else comes in while the last one's leftovers go. They are read
  // rather than flushed, and only once the terminal is seen still hung up afterwards are they
  // known to be nobody's; a program that came in meanwhile may have written its request among
  // them.
  Refuse(true);
  ReadAllInto(Doubtful);
  if (!HungUp()) {
    Holding = true;
    WatchController(true);
    Inbox.clear();
    NewHolder();
    FollowNotes();
    return;
  }
  // Everything noted so far was before the port was free.
  Inbox.clear();
  TakeNotes();
  FlushDevice();
  Forget();
  ++ClosingCount;
  if (!HungUp()) {
    // A program came in meanwhile (its open perhaps noted as one with the server's own): it is
    // the next holder.
    Holding = true;
    WatchController(true);
    FollowNotes();
    return;
  }
  Holding = false;
  WatchController(false);
  Inbox.clear();
  Refuse(false);
}

void TVirtualPort::NewHolder() {
  ++ClosingCount;
  ++UnseenCount;
  // Anything written for the program before must not greet this one. (Only one of root's can
  // come in so: others are refused from the server's first sight of a holder until it has
  // cleaned up after it, and a holder it never saw was never answered.)
  FlushDevice();
  Era = TEra::NewPending;
  NewcomerWrote = false;
  Ready.clear();
  ReadyAt = 0;
}

void TVirtualPort::Forget() {
  Era = TEra::Known;
  NewcomerWrote = false;
  Doubtful.clear();
  Ready.clear();
  ReadyAt = 0;
}

int TVirtualPort::OpenDevice() const {
#ifdef TIOCGPTPEER
  // From the controller side, which needs neither the path nor its mode; for reading only.
  return ::ioctl(Pair.Controller(), TIOCGPTPEER, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
#else
  return -1;
#endif
}

void TVirtualPort::FlushDevice() {
  // Only replies can wait there, and none has been written since the last flush.
  if (!Written)
    return;
  Written = false;
  // Programs' notes so far are taken before the server's own open, so that its note is the
  // first to come while it has the device side open. Opened for reading only, its close makes no
  // note: only closes of descriptors that could write are watched, and a board program writes.
  Note(TakeNotes());
  const int device = OpenDevice();
  if (device < 0) {
    Written = true;
    return;
  }
  ::tcflush(device, TCIFLUSH);
  ::close(device);
  std::vector<TNote> since = TakeNotes();
  const auto own = std::find(since.begin(), since.end(), TNote::Opened);
  if (own != since.end())
    since.erase(own);
  // A program that did anything meanwhile may have opened in the same instant as the server,
  // its open noted as one with the server's: the order cannot be told, and is taken as a change
  // of holder, whose request is then sorted out as after any other.
  if (!since.empty())
    since.insert(since.begin(), TNote::Lost);
  Note(since);
}

std::size_t TVirtualPort::Write(const std::uint8_t* bytes, std::size_t count, int& error) {
  const ssize_t n = ::write(Pair.Controller(), bytes, count);
  if (n > 0) {
    Written = true;
    return static_cast<std::size_t>(n);
  }
  error = n < 0 ? errno : 0;
  return 0;
}

std::size_t TVirtualPort::ReadController(std::uint8_t* buffer, std::size_t count) {
  for (;;) {
    const ssize_t n = ::read(Pair.Controller(), buffer, count);
    if (n > 0)
      return static_cast<std::size_t>(n);
    if (n < 0 && errno == EINTR)
      continue;
    // Nothing there (EAGAIN), or nothing there and nobody has the device open (EIO).
    if (n < 0 && errno != EAGAIN && errno != EIO)
      FailureReason = std::strerror(errno);
    return 0;
  }
}

void TVirtualPort::ReadAllInto(std::vector<std::uint8_t>& bytes) {
  std::uint8_t chunk[4096];
  // A read finding nothing waits for bytes still on their way inside the terminal, so once it
  // says so, everything written before the call has been read.
  for (std::size_t n; (n = ReadController(chunk, sizeof chunk)) > 0;)
    bytes.insert(bytes.end(), chunk, chunk + n);
}

std::size_t TVirtualPort::Read(std::uint8_t* buffer, std::size_t count) {
  if (count == 0)
    return 0;
  if (!Watched)
    return ReadController(buffer, count);
  TakeNews();
  if (ReadyAt == Ready.size())
    Gather();
  if (ReadyAt == Ready.size())
    return 0;
  const std::size_t n = std::min(count, Ready.size() - ReadyAt);
  std::memcpy(buffer, Ready.data() + ReadyAt, n);
  ReadyAt += n;
  if (ReadyAt == Ready.size()) {
    Ready.clear();
    ReadyAt = 0;
  }
  return n;
}

void TVirtualPort::Gather() {
  // A few rounds at most: a round that brings the news of a new program is followed by one that
  // reads what waited for it, and one that brings the note of its write by one that tells where
  // its bytes are.
  for (int round = 0; round < 6 && Holding && Ready.empty(); ++round) {
    // The new program's write was noted before these bytes are read: its bytes are among what
    // has been read once this read is over.
    const bool wroteBefore = NewcomerWrote;
    std::vector<std::uint8_t> bytes;
    ReadAllInto(bytes);
    // What happened while they were read: with no close among it, they are the holder's.
    Note(TakeNotes());
    if (HungUp()) {
      CleanUp();
      return;
    }
    const bool closed = std::find(Inbox.begin(), Inbox.end(), TNote::Closed) != Inbox.end();
    switch (Era) {
      case TEra::Known: {
        std::vector<std::uint8_t>& to = closed ? Doubtful : Ready;
        to.insert(to.end(), bytes.begin(), bytes.end());
        break;
      }
      case TEra::Doubt:
        Doubtful.insert(Doubtful.end(), bytes.begin(), bytes.end());
        break;
      case TEra::NewPending:
      case TEra::New:
        if (Era == TEra::New && !bytes.empty()) {
          // Later than all that waited when the new program came: its own, and what waited
          // was the old one's.
          Era = TEra::Known;
          NewcomerWrote = false;
          Doubtful.clear();
          (closed ? Doubtful : Ready) = std::move(bytes);
          break;
        }
        Doubtful.insert(Doubtful.end(), bytes.begin(), bytes.end());
        Era = TEra::New;
        if (wroteBefore && !closed) {
          // Its request came before all of this was read, and nothing after: the frame at the
          // end of it.
          Era = TEra::Known;
          NewcomerWrote = false;
          Ready = LastFrame(Doubtful);
          Doubtful.clear();
        }
        break;
    }
    FollowNotes();
    SettleDoubt();
    // Nothing may be left for a next wake-up that might never come: the notes that told of a new
    // program, or of its write, have been taken.
    if (Era != TEra::NewPending && !(Era == TEra::New && NewcomerWrote && !wroteBefore))
      return;
  }
}

void TVirtualPort::WaitForDeviceToDrain(int stallMs) {
  TakeNews();
  if (!Held())
    return;
  const int device = OpenDevice();
  if (device < 0)
    return;
  using Clock = std::chrono::steady_clock;
  // The terminal layer moves written bytes to the reader's side a moment later, so an empty
  // queue counts only once it has stayed empty for a while.
  constexpr auto SettleTime = std::chrono::milliseconds(20);
  int last = -1;
  auto progressDeadline = Clock::now() + std::chrono::milliseconds(stallMs);
  auto emptySince = Clock::time_point::max();
  for (;;) {
    int unread = 0;
    if (::ioctl(device, FIONREAD, &unread) != 0)
      break;
    const auto now = Clock::now();
    if (unread == 0) {
      if (emptySince == Clock::time_point::max())
        emptySince = now;
      if (now - emptySince >= SettleTime)
        break;
    } else {
      emptySince = Clock::time_point::max();
      if (unread != last) {
        last = unread;
        progressDeadline = now + std::chrono::milliseconds(stallMs);
      } else if (now >= progressDeadline) {
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::close(device);
}

}  // namespace vorlane
