// The web side's JSON API and its page: every request the HTTP server has read comes here,
// is checked by the guard, and is answered from the drive server and the image library. Runs
// on the server's one thread, between two exchanges with the board, as the window's handlers
// do.
#pragma once

#include <QObject>
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "drive_server.h"
#include "http_server.h"
#include "image_library.h"
#include "live_news.h"
#include "web_guard.h"
#include "web_options.h"

namespace vorlane {

// A drive's two lamps and its track number as the board last showed them: the lamps lit for the
// drive it addressed last, grey for the others.
struct TDriveLamps {
  bool Enabled = false;
  bool HeadLoaded = false;
  int Track = -1;  // none reported yet
};

struct TWebContext {
  TDriveServer& Server;
  TImageLibrary* Library = nullptr;  // none without --images
  std::function<TDriveLamps(int drive)> Lamps;
  int Speed = 0;
  // Each drive's image path, shared with the log, which names them.
  std::array<std::string, DriveCount>& Paths;
  // One line of news for the log.
  std::function<void(const std::string&)> Say;
  // Told of each drive the page filled (its image's path) or emptied (an empty path), so that
  // the next start serves the same.
  std::function<void(int drive, const std::string& path, bool writeProtected)> Remember;
  qint64 MaxImageSize = 0;
};

struct TWebTiming {
  int NewsIntervalMs = 200;
  int KeepAliveMs = 15000;
  int FirstFailureDelayMs = 250;
  int LongestFailureDelayMs = 8000;
};

class TWebApi : public QObject, public IHttpHandler {
  Q_OBJECT

 public:
  TWebApi(TWebContext context, TWebAccess access, TWebTiming timing = {},
          QObject* parent = nullptr);

  void OnHead(THttpConnection& connection) override;
  void OnRequest(THttpConnection& connection) override;

  QByteArray StatusJson() const;
  TLiveNews& News() { return Live; }
  void SetAccess(TWebAccess access) { Access = std::move(access); }

 private:
  void Route(THttpConnection& c, const QStringList& path);
  void Mount(THttpConnection& c, int drive);
  void Unmount(THttpConnection& c, int drive);
  void CreateImage(THttpConnection& c);
  void StartUpload(THttpConnection& c, const QString& name);
  void FinishUpload(THttpConnection& c, const QString& name);
  void Download(THttpConnection& c, const QString& name);
  void DeleteImage(THttpConnection& c, const QString& name);
  void DenyFailure(THttpConnection& c, int status, const QString& message);

  QJsonObject DriveJson(int drive) const;
  QJsonObject ImageJson(const TLibraryImage& image) const;
  QByteArray ImagesJson() const;
  std::vector<int> DrivesHolding(const TFileId& id) const;
  // Answers 409 when the library image is in a drive: a file mounted is never replaced.
  bool RefusedWhileMounted(THttpConnection& c, const QString& nameText);
  bool NeedLibrary(THttpConnection& c);
  void Changed();

  TWebContext Context;
  TWebAccess Access;
  TFailureBrake Brake;
  TLiveNews Live;
  // Which file each drive holds, and its library name when it is a library image, to tell an
  // image mounted whatever path it came by.
  std::array<std::optional<TFileId>, DriveCount> Ids{};
  std::array<std::optional<std::string>, DriveCount> Names{};
  std::array<bool, DriveCount> Emptying{};
  // Counts changes to the library, so the page knows when to fetch the list again.
  int LibraryChanges = 0;
};

// The page, with its script and style inside.
QByteArray WebPage();

}  // namespace vorlane
