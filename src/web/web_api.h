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

#include "drive_mounts.h"
#include "drive_server.h"
#include "http_server.h"
#include "image_library.h"
#include "live_news.h"
#include "web_guard.h"
#include "web_options.h"

namespace vorlane {

struct TWebContext {
  TDriveServer& Server;
  // What each drive holds, and the one way to change it; the page keeps no copy.
  TDriveMounts& Mounts;
  TImageLibrary* Library = nullptr;  // none without --images
  // The speed shown where the server has none of its own (a virtual port), as it is now.
  std::function<int()> Speed;
  // One line of news for the log.
  std::function<void(const std::string&)> Say;
  // Whether what the page mounts and unmounts is served again at the next start.
  bool Remembered = false;
  qint64 MaxImageSize = 0;
};

struct TWebTiming {
  int NewsIntervalMs = 200;
  int KeepAliveMs = 15000;
  int FirstFailureDelayMs = 250;
  int LongestFailureDelayMs = 8000;
  // What the password back-off counts its waits by.
  TFailureBrake::TClock Clock = std::chrono::steady_clock::now;
};

class TWebApi : public QObject, public IHttpHandler {
  Q_OBJECT

 public:
  TWebApi(TWebContext context, TWebAccess access, TWebTiming timing = {},
          QObject* parent = nullptr);
  ~TWebApi() override;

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
  // The drive's image's name in the library, when it is a library image (mounted as one, or a
  // path that is the library file of that name).
  std::optional<std::string> LibraryNameOf(int drive) const;
  // Answers 409 when the library image is in a drive: a file mounted is never replaced.
  bool RefusedWhileMounted(THttpConnection& c, const QString& nameText);
  bool NeedLibrary(THttpConnection& c);
  // Whether an upload may replace an image of its name: only when the client said so.
  static bool MayReplace(const THttpConnection& c);
  void Changed();

  TWebContext Context;
  TWebAccess Access;
  TFailureBrake Brake;
  TLiveNews Live;
  int MountsListener = 0;
  // Counts changes to the library, so the page knows when to fetch the list again.
  int LibraryChanges = 0;
  // Downloads under way, each holding a descriptor and a connection for its whole length.
  int Downloads = 0;
  static constexpr int MaxDownloads = 4;
};

// The page, with its script and style inside.
QByteArray WebPage();

}  // namespace vorlane
