/*
 * Passes lines through one shared string: Write appends to it under the lock and signals Wake, and
 * Run, on the thread that Open starts, swaps the string out and writes it with the lock released.
 * Close sets Stopping, lets Run empty what is left, joins it and closes the file. The first
 * failure stays in Failed, and lines that come after it are ignored.
 */
#include "record_writer.h"

#include <cerrno>
#include <cstring>

namespace vorlane {

TRecordWriter::TRecordWriter(std::function<std::string(std::uint64_t)> droppedNote,
                             std::size_t capacity)
    : DroppedNote(std::move(droppedNote)), Capacity(capacity) {}

TRecordWriter::~TRecordWriter() {
  Close();
}

bool TRecordWriter::Open(const std::string& path, std::string& reason) {
  errno = 0;
  File = std::fopen(path.c_str(), "wb");
  if (!File) {
    reason = "cannot create " + path + ": " + std::strerror(errno ? errno : EIO);
    return false;
  }
  Worker = std::thread([this] { Run(); });
  return true;
}

void TRecordWriter::Write(std::string line) {
  std::lock_guard<std::mutex> guard(Lock);
  if (!File || !Failed.empty() || Stopping)
    return;
  if (Pending.size() + line.size() > Capacity) {
    ++DroppedSinceNote;
    ++DroppedInAll;
    return;
  }
  // If three lines were lost, the next one that fits is preceded by DroppedNote(3), which marks
  // the gap in its place.
  if (DroppedSinceNote > 0) {
    Pending += DroppedNote(DroppedSinceNote);
    DroppedSinceNote = 0;
  }
  Pending += line;
  Wake.notify_one();
}

void TRecordWriter::Run() {
  std::unique_lock<std::mutex> guard(Lock);
  for (;;) {
    Wake.wait(guard, [this] { return Stopping || !Pending.empty(); });
    if (Pending.empty() && Stopping)
      break;
    std::string batch;
    // The swap empties Pending, so the batch being written no longer counts against Capacity; Busy
    // keeps Drain waiting for it.
    batch.swap(Pending);
    Busy = true;
    guard.unlock();
    // The disk is waited for here alone, with the lock free for the server's thread.
    const bool ok =
        std::fwrite(batch.data(), 1, batch.size(), File) == batch.size() && std::fflush(File) == 0;
    // Saved before locking again, as that may change errno.
    const int error = errno;
    guard.lock();
    Busy = false;
    if (!ok && Failed.empty())
      Failed = std::strerror(error ? error : EIO);
    Written.notify_all();
    if (!Failed.empty()) {
      Pending.clear();
      if (Stopping)
        break;
    }
  }
}

void TRecordWriter::Drain() {
  std::unique_lock<std::mutex> guard(Lock);
  Written.wait(guard, [this] { return (Pending.empty() && !Busy) || !Worker.joinable(); });
}

void TRecordWriter::Close() {
  {
    std::lock_guard<std::mutex> guard(Lock);
    if (!File)
      return;
    // Lines lost at the very end are said too.
    if (DroppedSinceNote > 0 && Failed.empty()) {
      Pending += DroppedNote(DroppedSinceNote);
      DroppedSinceNote = 0;
    }
    Stopping = true;
    Wake.notify_one();
  }
  // Joined with the lock released, since Run needs it to finish.
  if (Worker.joinable())
    Worker.join();
  std::lock_guard<std::mutex> guard(Lock);
  if (std::fclose(File) != 0 && Failed.empty())
    Failed = std::strerror(errno ? errno : EIO);
  // A null File makes a later Write or Close return at once, so the destructor may follow an
  // explicit Close.
  File = nullptr;
}

std::uint64_t TRecordWriter::Dropped() const {
  std::lock_guard<std::mutex> guard(Lock);
  return DroppedInAll;
}

std::string TRecordWriter::Failure() const {
  std::lock_guard<std::mutex> guard(Lock);
  return Failed;
}

}  // namespace vorlane
