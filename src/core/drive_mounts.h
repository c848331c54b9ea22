// What each drive holds, in one place, and the one way to change it. Every front end (the
// command line at start, the configuration and its reload, the web page, the window) opens the
// image it wants with the one open a drive uses (TImageFile::Open, or Adopt for a file it checked
// itself) and hands it here; the drive changes once a track write under way has had its "WSTA",
// and everyone who listens hears of it once. A change that could not open its image never gets
// here, so a failure changes nothing.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "drive_server.h"
#include "image_file.h"

namespace vorlane {

// Where a drive's image was chosen: said where the drive is shown, and what decides whether a
// change is remembered.
enum class TMountOrigin { CommandLine, Configuration, Remembered, Page, Window, Closing };

// What a drive holds, as the front ends show it.
struct TMountedImage {
  // The path as given, or the library's path of a library image; for messages and displays,
  // never opened again by the server.
  std::string Shown;
  // A library image, known by its name in the library.
  std::optional<std::string> LibraryName;
  bool WriteProtected = false;
  TMountOrigin Origin = TMountOrigin::CommandLine;
  // Which file it is (set here, from the image itself).
  TFileId Id;
  bool operator==(const TMountedImage&) const = default;
};

struct TMountChange {
  int Drive = 0;
  std::optional<TMountedImage> Before;
  std::optional<TMountedImage> Now;
  // Who asked for it (for an emptied drive too).
  TMountOrigin By = TMountOrigin::CommandLine;
};

class TDriveMounts {
 public:
  explicit TDriveMounts(TDriveServer& server) : Server(server) {}
  TDriveMounts(const TDriveMounts&) = delete;
  TDriveMounts& operator=(const TDriveMounts&) = delete;

  // Puts `image` (open for `what.WriteProtected`'s access; null to empty the drive, `what`
  // then only saying who asks) into `drive` in place of what it holds, once no track write awaits
  // its block: the old image's writes go to the device and it is closed, the new one mounted, the
  // change recorded and told to every listener, then `done` runs. Changes asked for one after the
  // other happen in that order.
  void Change(int drive, std::unique_ptr<TImageFile> image, TMountedImage what,
              std::function<void(const TMountChange&)> done = {});

  const std::optional<TMountedImage>& Holding(int drive) const { return Held.at(drive); }
  // A change of the drive is asked for and waits for a track write's "WSTA".
  bool Changing(int drive) const { return !Waiting.at(drive).empty(); }
  // What the drive holds once the changes asked for are made: the image of the last one waiting
  // (nothing, when it empties the drive), or what it holds while none waits. A front end shows
  // what is on its way in from here, beside Holding, which is what is served now.
  std::optional<TMountedImage> Next(int drive) const;
  // The drives that hold the file `id`, or are to hold it once a change waiting for a track
  // write is made, in drive order: a file on its way into a drive is as good as in it.
  std::vector<int> DrivesHolding(const TFileId& id) const;
  // Empties every drive at once, for the program's close (no track write can be under way
  // then), and tells the listeners, as changes by TMountOrigin::Closing.
  void CloseAll();

  // Told of every change, in the order they happen, until Unlisten with the number given.
  int Listen(std::function<void(const TMountChange&)> listener);
  // Told of the drive whenever a change of it is asked for, before it is made (which may be at
  // once, or once a track write is over): for a display of what is on its way in (Next).
  int ListenAsked(std::function<void(int drive)> listener);
  void Unlisten(int listener);

 private:
  TDriveServer& Server;
  std::array<std::optional<TMountedImage>, DriveCount> Held{};
  // The changes still waiting, per drive, in the order asked: what each puts in.
  std::array<std::deque<std::optional<TMountedImage>>, DriveCount> Waiting{};
  std::vector<std::pair<int, std::function<void(const TMountChange&)>>> Listeners;
  std::vector<std::pair<int, std::function<void(int)>>> AskedListeners;
  int NextListener = 1;
};

// The origin in one or two words, for the page: "command line", "configuration", "remembered",
// "page", "window".
std::string OriginWord(TMountOrigin origin);

// The words for an origin in a line about the drive: "" for the command line and the
// configuration, which need none, else " (remembered from the page)" and the like.
std::string OriginNote(TMountOrigin origin);

}  // namespace vorlane
