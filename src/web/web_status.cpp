// What the API shows of the server: the status of the port and of every drive, and the
// library's images, as JSON. Read from the one model of what each drive holds and did, so the
// page, the window and the status lines always agree.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>

#include "image_size_note.h"
#include "on_disk.h"
#include "version.h"
#include "web_api.h"

namespace vorlane {

QByteArray CompactJson(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

namespace {

// Whether what the board was told is written is on the disk: in a few words and in full, and as
// figures for a client of its own.
QJsonObject OnDiskJson(const TOnDisk& state) {
  QJsonArray failed;
  for (const TDriveOnDisk& drive : state.Drives)
    if (!drive.Failure.empty())
      failed.append(
          QJsonObject{{"drive", drive.Drive}, {"reason", QString::fromStdString(drive.Failure)}});
  return QJsonObject{
      {"said", QString::fromStdString(OnDiskPhrase(state))},
      {"detail", QString::fromStdString(OnDiskDetail(state, "drive"))},
      {"waiting", state.Waiting},
      {"dueSeconds", state.Waiting > 0 ? QJsonValue(state.DueSeconds) : QJsonValue()},
      {"failed", failed},
  };
}

QJsonObject CountsJson(const TDriveCounters& counts) {
  return QJsonObject{{"reads", static_cast<qint64>(counts.Reads)},
                     {"writes", static_cast<qint64>(counts.Writes)},
                     {"errors", static_cast<qint64>(counts.Errors)}};
}

}  // namespace

std::optional<std::string> TWebApi::LibraryNameOf(int drive) const {
  const std::optional<TMountedImage>& held = Context.Mounts.Holding(drive);
  if (!held)
    return std::nullopt;
  if (held->LibraryName)
    return held->LibraryName;
  // Given by its path (the command line, the configuration): a library image all the same when
  // it is the library's file of that name.
  if (!Context.Library)
    return std::nullopt;
  const std::string name = std::filesystem::path(held->Shown).filename().string();
  const auto image = Context.Library->Find(name);
  if (image && image->Id == held->Id)
    return name;
  return std::nullopt;
}

QJsonObject TWebApi::DriveJson(int drive) const {
  const TDriveTable& table = Context.Server.Table();
  const TDriveCounters& counts = Context.Server.PollCycle().Counters(drive);
  const TActivityModel& activity = Context.Server.Activity();
  const std::optional<TMountedImage>& held = Context.Mounts.Holding(drive);
  const std::optional<std::string> name = LibraryNameOf(drive);
  const int track = activity.Track(drive);
  QJsonObject object{
      {"drive", drive},
      {"image", name ? QJsonValue(QString::fromStdString(*name)) : QJsonValue()},
      {"path", held ? QJsonValue(QString::fromStdString(held->Shown)) : QJsonValue()},
      {"size", QJsonValue()},
      {"sizeNote", QJsonValue()},
      {"maxTrack", held ? QJsonValue(table.MaxTrack(drive)) : QJsonValue()},
      {"writeProtected", held && held->WriteProtected},
      {"origin",
       held ? QJsonValue(QString::fromStdString(OriginWord(held->Origin))) : QJsonValue()},
      {"enabled", activity.Enabled(drive)},
      {"headLoaded", activity.HeadLoaded(drive)},
      {"track", track >= 0 ? QJsonValue(track) : QJsonValue()},
      {"reads", static_cast<qint64>(counts.Reads)},
      {"writes", static_cast<qint64>(counts.Writes)},
      {"errors", static_cast<qint64>(counts.Errors)},
      {"onDisk", OnDiskJson(DriveOnDisk(Context.Server, drive))},
  };
  // The file served, which may no longer be the one its path names.
  const std::int64_t size = held ? table.ImageSize(drive) : -1;
  if (size >= 0) {
    object["size"] = static_cast<qint64>(size);
    // Served as it is, but the board cannot have all of it.
    if (const auto note = ImageSizeNote(size))
      object["sizeNote"] = QString::fromStdString(*note);
  }
  return object;
}

QByteArray TWebApi::StatusJson() const {
  QJsonArray drives;
  for (int drive = 0; drive < DriveCount; ++drive)
    drives.append(DriveJson(drive));
  const TDriveServer& server = Context.Server;
  // As the owner of the line sees it: "connecting" while a serial server is reached, "waiting"
  // for a port not yet had, "lost" only for one that was.
  const TPortView& port = Context.Line.View();
  const std::string why = WhyNotOpen(port);
  return CompactJson(QJsonObject{
      {"version", VORLANE_VERSION},
      {"port", QJsonObject{{"name", QString::fromStdString(port.Name)},
                           {"speed", port.BitsPerSecond},
                           {"state", QString::fromStdString(StateWord(port.State))},
                           {"why", why.empty() ? QJsonValue() : QString::fromStdString(why)}}},
      {"library", LibraryChanges},
      {"remembered", Context.Remembered},
      {"drives", drives},
      {"onDisk", OnDiskJson(AllOnDisk(server))},
      {"totals", CountsJson(server.PollCycle().Totals())},
  });
}

QJsonObject TWebApi::ImageJson(const TLibraryImage& image) const {
  QJsonArray drives;
  for (int drive : Context.Mounts.DrivesHolding(image.Id))
    drives.append(drive);
  // The tracks it holds, as the board can have them: whole ones, with what is left said.
  const std::optional<std::string> note = ImageSizeNote(image.Size);
  return QJsonObject{{"name", QString::fromStdString(image.Name)},
                     {"size", static_cast<qint64>(image.Size)},
                     {"tracks", static_cast<qint64>(image.Size / TrackBytes)},
                     {"sizeNote", note ? QJsonValue(QString::fromStdString(*note)) : QJsonValue()},
                     {"maxTrack", MaxTrackForSize(image.Size)},
                     {"drives", drives}};
}

QByteArray TWebApi::ImagesJson() const {
  QJsonArray images;
  for (const TLibraryImage& image : Context.Library->List())
    images.append(ImageJson(image));
  return CompactJson(QJsonObject{{"images", images}});
}

}  // namespace vorlane
