/*
 * Keeps a per-drive record of the image held and of the changes still queued, in step with the
 * server's own drive table. A change is queued here and announced as asked for, then handed to the
 * server, which runs it once no track write awaits its block. That job takes the change off the
 * queue, mounts the image, updates the record and only then tells the listeners. Queries combine
 * the record with the queue.
 */
#include "drive_mounts.h"

#include <algorithm>

namespace vorlane {

void TDriveMounts::Change(int drive, std::unique_ptr<TImageFile> image, TMountedImage what,
                          std::function<void(const TMountChange&)> done) {
  if (image)
    what.Id = image->Identity();
  // Queued before the server is asked, because Replace may run the job within the call, and the
  // job pops this entry. An emptying is queued as nullopt. A drive out of range throws here,
  // before anyone is told.
  Waiting.at(drive).push_back(image ? std::optional<TMountedImage>(what) : std::nullopt);
  const auto asked = AskedListeners;
  for (const auto& [number, listener] : asked)
    listener(drive);
  // The image rides along in a shared holder, since the job is copied into the server's queue.
  auto opened = std::make_shared<std::unique_ptr<TImageFile>>(std::move(image));
  Server.Replace(drive, [this, drive, opened, what, done = std::move(done)] {
    // The server has already closed the old image, but Held still describes it, which gives
    // Before.
    TMountChange change{drive, Held[drive], std::nullopt, what.Origin};
    // The server runs the changes in the order they were asked for.
    Waiting[drive].pop_front();
    if (*opened) {
      Server.Mount(drive, std::move(*opened),
                   what.WriteProtected ? TImageAccess::ReadOnly : TImageAccess::ReadWrite);
      change.Now = what;
    }
    // Recorded before the listeners run, so Holding and Next already give them the new state.
    Held[drive] = change.Now;
    // A copy: a listener may come or go while they are told.
    const auto listeners = Listeners;
    for (const auto& [number, listener] : listeners)
      listener(change);
    if (done)
      done(change);
  });
}

int TDriveMounts::Listen(std::function<void(const TMountChange&)> listener) {
  // Both lists draw on one counter, so a number names one listener across them and Unlisten can
  // search both.
  Listeners.emplace_back(NextListener, std::move(listener));
  return NextListener++;
}

int TDriveMounts::ListenAsked(std::function<void(int drive)> listener) {
  AskedListeners.emplace_back(NextListener, std::move(listener));
  return NextListener++;
}

void TDriveMounts::Unlisten(int listener) {
  auto numbered = [listener](const auto& entry) { return entry.first == listener; };
  std::erase_if(Listeners, numbered);
  std::erase_if(AskedListeners, numbered);
}

std::optional<TMountedImage> TDriveMounts::Next(int drive) const {
  const auto& waiting = Waiting.at(drive);
  // With A held and B then an emptying queued, this gives nullopt, not A or B.
  return waiting.empty() ? Held[drive] : waiting.back();
}

std::vector<int> TDriveMounts::DrivesHolding(const TFileId& id) const {
  std::vector<int> drives;
  for (int drive = 0; drive < DriveCount; ++drive) {
    const auto& waiting = Waiting[drive];
    // Looks at the whole queue, so an image counts even if a later change will replace it.
    const bool coming = std::any_of(waiting.begin(), waiting.end(),
                                    [&id](const auto& image) { return image && image->Id == id; });
    if ((Held[drive] && Held[drive]->Id == id) || coming)
      drives.push_back(drive);
  }
  return drives;
}

void TDriveMounts::CloseAll() {
  Server.CloseAllImages();
  for (int drive = 0; drive < DriveCount; ++drive) {
    if (!Held[drive])
      continue;
    const TMountChange change{drive, Held[drive], std::nullopt, TMountOrigin::Closing};
    Held[drive].reset();
    const auto listeners = Listeners;
    for (const auto& [number, listener] : listeners)
      listener(change);
  }
}

std::string OriginWord(TMountOrigin origin) {
  switch (origin) {
    case TMountOrigin::CommandLine:
      return "command line";
    case TMountOrigin::Configuration:
      return "configuration";
    case TMountOrigin::Remembered:
      return "remembered";
    case TMountOrigin::Page:
      return "page";
    case TMountOrigin::Window:
      return "window";
    case TMountOrigin::Closing:
      return "closing";
  }
  return {};
}

std::string OriginNote(TMountOrigin origin) {
  switch (origin) {
    case TMountOrigin::Remembered:
      return " (remembered from the page)";
    case TMountOrigin::Page:
      return " (from the page)";
    case TMountOrigin::Window:
    case TMountOrigin::Closing:
    case TMountOrigin::CommandLine:
    case TMountOrigin::Configuration:
      break;
  }
  return {};
}

}  // namespace vorlane
