// Where a recording's lines go: a file written by a thread of its own, so that the server's thread
// never waits for a disk (a slow SD card, a full one). The server hands lines over and goes on;
// what the file has not taken yet is held, up to a bound, and lines that come while that much is
// held are lost, counted, and said where they would have been.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vorlane {

class TRecordWriter {
 public:
  // `droppedNote` makes the line that stands where `count` lines were lost.
  explicit TRecordWriter(std::function<std::string(std::uint64_t count)> droppedNote,
                         std::size_t capacity = 4 * 1024 * 1024);
  // Writes what is held, then closes the file.
  ~TRecordWriter();
  TRecordWriter(const TRecordWriter&) = delete;
  TRecordWriter& operator=(const TRecordWriter&) = delete;

  // Creates or empties `path`. False, with the system's reason, when it cannot.
  bool Open(const std::string& path, std::string& reason);
  // Hands one line over (ending in a newline); never waits for the file. A line that does not
  // fit within the bound is lost.
  void Write(std::string line);
  // Waits until every line handed over is in the file (for tests and the end of a session).
  void Drain();
  // Writes what is held and closes the file; later lines go nowhere.
  void Close();

  // Lines lost since the start, and the file's failure if it had one (a full disk), which ends
  // the recording; both may be asked from the server's thread at any time.
  std::uint64_t Dropped() const;
  std::string Failure() const;

 private:
  void Run();

  const std::function<std::string(std::uint64_t)> DroppedNote;
  const std::size_t Capacity;
  mutable std::mutex Lock;
  std::condition_variable Wake;
  std::condition_variable Written;
  std::string Pending;
  std::uint64_t DroppedSinceNote = 0;
  std::uint64_t DroppedInAll = 0;
  // Lines taken by the thread and not yet in the file.
  bool Busy = false;
  bool Stopping = false;
  std::string Failed;
  std::FILE* File = nullptr;
  std::thread Worker;
};

}  // namespace vorlane
