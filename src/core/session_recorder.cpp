/*
 * Turns each read, write and fact into a text line stamped with the time since Begin, and hands it
 * to Writer. Start has to succeed first: until then Bytes, Fact and Drive write nothing and Wrap
 * gives the link back bare. Wrap puts a TRecordingLink over a line, Opener does so for each line
 * it opens, and Follow turns drive changes into facts.
 */
#include "session_recorder.h"

#include "drive_table.h"
#include "image_hash.h"
#include "recording_link.h"
#include "session_file.h"

namespace vorlane {

// The drop callback reads Clock and Begin through `this`: both are declared ahead of Writer and so
// outlive it, and the recorder must stay at one address.
TSessionRecorder::TSessionRecorder(TClock clock, std::size_t capacity)
    : Clock(std::move(clock)),
      Writer(
          [this](std::uint64_t count) {
            return FactLine(NowMs(), "dropped " + std::to_string(count) +
                                         "  # the recording fell behind the disk");
          },
          capacity) {}

double TSessionRecorder::NowMs() const {
  return std::chrono::duration<double, std::milli>(Clock() - Begin).count();
}

bool TSessionRecorder::Start(const std::string& path, const std::string& version,
                             std::string& reason) {
  if (!Writer.Open(path, reason))
    return false;
  File = path;
  Begin = Clock();
  Started = true;
  Writer.Write(RecordingHeader(version));
  return true;
}

void TSessionRecorder::Finish() {
  Writer.Close();
}

void TSessionRecorder::Bytes(TRecordKind direction, const std::uint8_t* bytes, std::size_t count) {
  if (Started)
    Writer.Write(BytesLine(NowMs(), direction, std::span(bytes, count)));
}

void TSessionRecorder::Fact(const std::string& text) {
  if (Started)
    Writer.Write(FactLine(NowMs(), text));
}

std::unique_ptr<ISerialLink> TSessionRecorder::Wrap(std::unique_ptr<ISerialLink> link,
                                                    const std::string& kind,
                                                    const std::string& name, int speed) {
  if (!link || !Started)
    return link;
  // Written before the layer exists, so the opening stands ahead of the line's first bytes; a null
  // link has returned above and leaves no such fact.
  Fact(OpenFact(kind, speed, name));
  return std::make_unique<TRecordingLink>(std::move(link), *this);
}

TPortOpener TSessionRecorder::Opener(TPortOpener inner,
                                     std::function<std::string(const std::string&)> kindOf) {
  return [this, inner = std::move(inner), kindOf = std::move(kindOf)](
             const std::string& name, int bitsPerSecond, TPortFailure& failure) {
    std::unique_ptr<ISerialLink> link = inner ? inner(name, bitsPerSecond, failure) : nullptr;
    return Wrap(std::move(link), kindOf ? kindOf(name) : "serial", name, bitsPerSecond);
  };
}

void TSessionRecorder::Follow(TDriveMounts& mounts, const TDriveTable& table) {
  // What is held now comes first, then the changes; before Start this pass would record nothing.
  for (int drive = 0; drive < DriveCount; ++drive)
    if (const auto& held = mounts.Holding(drive))
      Drive(table, drive, held->Shown);
  mounts.Listen([this, &table](const TMountChange& change) {
    Drive(table, change.Drive, change.Now ? change.Now->Shown : std::string());
  });
}

void TSessionRecorder::Drive(const TDriveTable& table, int drive, const std::string& name) {
  if (!Started)
    return;
  std::int64_t size = 0;
  // An unmounted drive keeps size 0 and an empty hash, so IsMounted is asked again below to tell
  // it from an image that could not be read.
  const std::string hash = table.IsMounted(drive) ? ImageHash(table, drive, size) : "";
  if (table.IsMounted(drive) && hash.empty()) {
    // Not readable to its end: named all the same, so a replay compares only what it can.
    Fact(DriveFact(drive, size < 0 ? 0 : size, "unreadable", name, table.IsWriteProtected(drive)));
    return;
  }
  Fact(DriveFact(drive, size, hash, name, table.IsMounted(drive) && table.IsWriteProtected(drive)));
}

}  // namespace vorlane
