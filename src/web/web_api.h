// The web side's JSON API and its page: every request the HTTP server has read comes here,
// is checked by the guard, found in the table of routes, and answered from the drive server and
// the image library. Runs on the server's one thread, between two exchanges with the board, as
// the window's handlers do.
#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api_error.h"
#include "drive_mounts.h"
#include "drive_server.h"
#include "http_server.h"
#include "image_library.h"
#include "line_owner.h"
#include "live_news.h"
#include "web_guard.h"
#include "web_options.h"
#include "web_routes.h"

namespace vorlane {

struct TWebContext {
  TDriveServer& Server;
  // What each drive holds, and the one way to change it; the page keeps no copy.
  TDriveMounts& Mounts;
  // The line and how the port stands; the page keeps no copy of that either.
  TLineOwner& Line;
  TImageLibrary* Library = nullptr;  // none without --images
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

 private:
  using TRoutes = std::vector<TRoute<TWebApi>>;
  static const TRoutes& Routes();

  // The guard's word on the request, before anything of it is looked at; false once refused.
  bool Admitted(THttpConnection& c);
  void DenyFailure(THttpConnection& c, int status, const QString& message);
  // Finds the request's route and runs `which` of its handlers.
  void Dispatch(THttpConnection& c, THandler<TWebApi> TRoute<TWebApi>::*which);

  // The routes' handlers: each answers, or defers its answer, or gives the refusal to send.
  TApiResult Page(THttpConnection& c, const TRouteArgs& args);
  TApiResult Asset(THttpConnection& c, const TRouteArgs& args);
  TApiResult Status(THttpConnection& c, const TRouteArgs& args);
  TApiResult Events(THttpConnection& c, const TRouteArgs& args);
  TApiResult Mount(THttpConnection& c, const TRouteArgs& args);
  TApiResult Unmount(THttpConnection& c, const TRouteArgs& args);
  TApiResult ListImages(THttpConnection& c, const TRouteArgs& args);
  TApiResult CreateImage(THttpConnection& c, const TRouteArgs& args);
  TApiResult StartUpload(THttpConnection& c, const TRouteArgs& args);
  TApiResult FinishUpload(THttpConnection& c, const TRouteArgs& args);
  TApiResult Download(THttpConnection& c, const TRouteArgs& args);
  TApiResult DeleteImage(THttpConnection& c, const TRouteArgs& args);

  QJsonObject DriveJson(int drive) const;
  QJsonObject ImageJson(const TLibraryImage& image) const;
  QByteArray ImagesJson() const;
  // The drive's image's name in the library, when it is a library image (mounted as one, or a
  // path that is the library file of that name).
  std::optional<std::string> LibraryNameOf(int drive) const;
  // The refusal when the library image is in a drive, or served for writing by another server:
  // a file mounted is never replaced.
  TApiResult RefusedWhileMounted(const QString& nameText) const;
  TApiResult NeedLibrary() const;
  // The refusal for a request naming an image, when there is no library or the name is none.
  TApiResult NeedImageName(const QString& nameText) const;
  // The same for a name an image is to be made or stored under, which must also not begin or
  // end with a space (a name nobody could tell from its twin without one) nor be another
  // image's name written with its letters composed otherwise (NFC "é" beside NFD "e" and
  // U+0301): the two would show alike and be taken for each other.
  TApiResult NeedNewImageName(const QString& nameText) const;
  // Whether an upload may replace an image of its name: only when the client said so.
  static bool MayReplace(const THttpConnection& c);
  void Changed();

  TWebContext Context;
  TWebAccess Access;
  TFailureBrake Brake;
  TLiveNews Live;
  int MountsListener = 0;
  int LineListener = 0;
  // Counts changes to the library, so the page knows when to fetch the list again.
  int LibraryChanges = 0;
  // Downloads under way, each holding a descriptor and a connection for its whole length.
  int Downloads = 0;
  std::map<QString, int> DownloadsFrom;
  static constexpr int MaxDownloads = 4;
  // So that one address (a few slow readers) cannot hold every place.
  static constexpr int MaxDownloadsPerAddress = 2;
};

// An object as the API sends it: JSON on one line.
QByteArray CompactJson(const QJsonObject& object);

// What makes an image's name, as a refusal says it.
QString ImageNameRule();

// One of the page's files, compiled in: its bytes and its type; nothing for a name that is none.
struct TPageFile {
  QByteArray Bytes;
  QByteArray Type;
};
std::optional<TPageFile> PageFile(const QString& name);

}  // namespace vorlane
