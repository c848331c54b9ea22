#include "web_api.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <memory>

#include "image_size_note.h"
#include "version.h"

namespace vorlane {

namespace {

QByteArray Compact(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Splits the raw path at its slashes before decoding each part, so an encoded slash stays
// inside its part (and makes it no name) instead of making a new one.
std::optional<QStringList> PathParts(const QByteArray& target) {
  const qsizetype query = target.indexOf('?');
  const QByteArray raw = (query < 0 ? target : target.left(query)).mid(1);
  QStringList parts;
  for (const QByteArray& part : raw.split('/')) {
    THttpRequest one;
    one.Target = part;
    const auto decoded = one.Path();
    if (!decoded)
      return std::nullopt;
    parts << *decoded;
  }
  if (parts == QStringList{QString()})
    parts.clear();
  return parts;
}

// Whether the query holds `name=1` (or `name=true`).
bool QueryFlag(const QByteArray& target, const QByteArray& name) {
  const qsizetype query = target.indexOf('?');
  if (query < 0)
    return false;
  for (const QByteArray& pair : target.mid(query + 1).split('&')) {
    if (pair == name + "=1" || pair == name + "=true")
      return true;
  }
  return false;
}

std::optional<int> DriveNumber(const QString& text) {
  bool ok = false;
  const int drive = text.toInt(&ok);
  if (!ok || text.size() > 2 || !text.front().isDigit() || drive < 0 || drive >= DriveCount)
    return std::nullopt;
  return drive;
}

std::optional<QJsonObject> JsonBody(const QByteArray& body) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject())
    return std::nullopt;
  return document.object();
}

const QString NameRule = QStringLiteral(
    "An image's name is one file name: no '/', no control characters (nor the invisible ones "
    "that turn shown text around), and not starting with a dot.");

class TUploadSink final : public IBodySink {
 public:
  explicit TUploadSink(std::unique_ptr<TImageLibrary::TUpload> upload)
      : Upload(std::move(upload)) {}
  bool Write(const char* data, qsizetype count, QString& reason) override {
    std::string why;
    if (Upload->Write(data, static_cast<std::size_t>(count), why))
      return true;
    reason = QString::fromStdString(why);
    return false;
  }
  std::unique_ptr<TImageLibrary::TUpload> Upload;
};

}  // namespace

TWebApi::TWebApi(TWebContext context, TWebAccess access, TWebTiming timing, QObject* parent)
    : QObject(parent),
      Context(std::move(context)),
      Access(std::move(access)),
      Brake(timing.FirstFailureDelayMs, timing.LongestFailureDelayMs, timing.Clock),
      Live([this] { return StatusJson(); }, timing.NewsIntervalMs, timing.KeepAliveMs) {
  // Every change of a drive is news for the page, whoever made it (the page, a reload).
  MountsListener = Context.Mounts.Listen([this](const TMountChange&) { Changed(); });
}

TWebApi::~TWebApi() {
  Context.Mounts.Unlisten(MountsListener);
}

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

void TWebApi::Changed() {
  // After the answer has been handed over, so the page's own request is answered first.
  QTimer::singleShot(0, &Live, &TLiveNews::Tick);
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
  const TDriveServer& server = Context.Server;
  QJsonArray drives;
  for (int drive = 0; drive < DriveCount; ++drive)
    drives.append(DriveJson(drive));
  // Lost: the server had a port and has it no more; it may be retrying it.
  const char* state = server.PortOpen() ? "open" : server.PortName().empty() ? "closed" : "lost";
  return Compact(QJsonObject{
      {"version", VORLANE_VERSION},
      {"port", QJsonObject{{"name", QString::fromStdString(server.PortName())},
                           {"speed", server.PortSpeed() > 0 ? server.PortSpeed()
                                     : Context.Speed        ? Context.Speed()
                                                            : 0},
                           {"state", state}}},
      {"library", LibraryChanges},
      {"remembered", Context.Remembered},
      {"drives", drives},
  });
}

QJsonObject TWebApi::ImageJson(const TLibraryImage& image) const {
  QJsonArray drives;
  for (int drive : Context.Mounts.DrivesHolding(image.Id))
    drives.append(drive);
  return QJsonObject{{"name", QString::fromStdString(image.Name)},
                     {"size", static_cast<qint64>(image.Size)},
                     {"maxTrack", MaxTrackForSize(image.Size)},
                     {"drives", drives}};
}

QByteArray TWebApi::ImagesJson() const {
  QJsonArray images;
  for (const TLibraryImage& image : Context.Library->List())
    images.append(ImageJson(image));
  return Compact(QJsonObject{{"images", images}});
}

void TWebApi::DenyFailure(THttpConnection& c, int status, const QString& message) {
  // The answer waits on a timer, never the thread; the connection may go meanwhile.
  const int delay = Brake.Failed(c.Peer());
  c.Defer();
  QPointer<THttpConnection> later(&c);
  QTimer::singleShot(delay, this, [later, status, message] {
    if (later)
      later->ReplyError(status, message,
                        {{"WWW-Authenticate", "Basic realm=\"vorlane\", charset=\"UTF-8\""}});
  });
}

void TWebApi::OnHead(THttpConnection& c) {
  const THttpRequest& request = c.Request();
  // An address that owes a wait for a wrong password is heard again only once it has waited,
  // whatever it sends: were a right password let through sooner, the speed of the answer would
  // tell the guesser without the wait.
  if (!Access.Password.isEmpty()) {
    if (const int owed = Brake.Owed(c.Peer()); owed > 0) {
      c.ReplyError(429,
                   QStringLiteral("Too many wrong passwords from your address: wait %1 ms and "
                                  "try again.")
                       .arg(owed),
                   {{"Retry-After", QByteArray::number((owed + 999) / 1000)}});
      return;
    }
  }
  switch (CheckRequest(request, Access, c.LocalAddress())) {
    case TGuardVerdict::ForeignHost:
      c.ReplyError(403, QStringLiteral("This server does not answer to the name '%1'; use its "
                                       "address, localhost, or a name given with --web-host.")
                            .arg(QString::fromLatin1(request.Field("host"))));
      return;
    case TGuardVerdict::NoPassword:
      c.ReplyError(401, QStringLiteral("This server needs its password."),
                   {{"WWW-Authenticate", "Basic realm=\"vorlane\", charset=\"UTF-8\""}});
      return;
    case TGuardVerdict::WrongPassword:
      DenyFailure(c, 401, QStringLiteral("The password is wrong."));
      return;
    case TGuardVerdict::CrossSite:
      c.ReplyError(403, QStringLiteral("A page from another site may not change anything here."));
      return;
    case TGuardVerdict::Pass:
      break;
  }
  if (!Access.Password.isEmpty())
    Brake.Succeeded(c.Peer());
  const auto path = PathParts(request.Target);
  if (!path) {
    c.ReplyError(400, QStringLiteral("The request's path is not valid percent-encoded UTF-8."));
    return;
  }
  if (request.Method == "PUT" && path->size() == 3 && (*path)[0] == "api" && (*path)[1] == "images")
    StartUpload(c, (*path)[2]);
}

void TWebApi::OnRequest(THttpConnection& c) {
  const auto path = PathParts(c.Request().Target);
  if (c.BodySink()) {
    FinishUpload(c, (*path)[2]);
    return;
  }
  Route(c, *path);
}

void TWebApi::Route(THttpConnection& c, const QStringList& path) {
  const QByteArray& method = c.Request().Method;
  auto only = [&](const QByteArray& allowed) {
    if (method == allowed)
      return true;
    c.ReplyError(405,
                 QStringLiteral("%1 is not done here; %2 is.")
                     .arg(QString::fromLatin1(method), QString::fromLatin1(allowed)),
                 {{"Allow", allowed}});
    return false;
  };
  if (path.isEmpty()) {
    if (only("GET"))
      c.Reply(200, "text/html; charset=utf-8", WebPage(),
              {{"Content-Security-Policy",
                "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                "connect-src 'self'; img-src data:; frame-ancestors 'none'"},
               {"X-Frame-Options", "DENY"},
               {"Referrer-Policy", "no-referrer"}});
    return;
  }
  if (path[0] != "api") {
    c.ReplyError(404, QStringLiteral("There is no page '%1' here.").arg(path.join('/')));
    return;
  }
  if (path.size() == 2 && path[1] == "status") {
    if (only("GET"))
      c.ReplyJson(200, StatusJson());
    return;
  }
  if (path.size() == 2 && path[1] == "events") {
    if (only("GET"))
      Live.Follow(c);
    return;
  }
  if (path.size() == 4 && path[1] == "drives") {
    const auto drive = DriveNumber(path[2]);
    if (path[3] != "mount" && path[3] != "unmount") {
      c.ReplyError(404, QStringLiteral("A drive can be mounted or unmounted, nothing else."));
      return;
    }
    if (!only("POST"))
      return;
    if (!drive) {
      c.ReplyError(400, QStringLiteral("There is no drive '%1'; drives are 0 to 15.").arg(path[2]));
      return;
    }
    if (path[3] == "mount")
      Mount(c, *drive);
    else
      Unmount(c, *drive);
    return;
  }
  if (path.size() == 2 && path[1] == "images") {
    if (method == "GET") {
      if (NeedLibrary(c))
        c.ReplyJson(200, ImagesJson());
    } else if (only("POST")) {
      CreateImage(c);
    }
    return;
  }
  if (path.size() == 3 && path[1] == "images") {
    if (method == "GET")
      Download(c, path[2]);
    else if (method == "DELETE")
      DeleteImage(c, path[2]);
    else if (method == "PUT")
      StartUpload(c, path[2]);  // answers whatever kept the upload from starting
    else
      c.ReplyError(405,
                   QStringLiteral("An image can be fetched (GET), uploaded (PUT) or "
                                  "deleted (DELETE)."),
                   {{"Allow", "GET, PUT, DELETE"}});
    return;
  }
  c.ReplyError(404, QStringLiteral("There is no '/%1' in this API.").arg(path.join('/')));
}

bool TWebApi::MayReplace(const THttpConnection& c) {
  return QueryFlag(c.Request().Target, "replace") || c.Request().Field("if-match") == "*";
}

bool TWebApi::NeedLibrary(THttpConnection& c) {
  if (Context.Library)
    return true;
  c.ReplyError(404, QStringLiteral("There is no image library: start the server with --images "
                                   "DIR."));
  return false;
}

void TWebApi::Mount(THttpConnection& c, int drive) {
  const auto body = JsonBody(c.Request().Body);
  if (!body || !(*body)["image"].isString() ||
      (body->contains("writeProtect") && !(*body)["writeProtect"].isBool())) {
    c.ReplyError(400, QStringLiteral("Say what to mount as {\"image\": NAME, \"writeProtect\": "
                                     "false}."));
    return;
  }
  if (!NeedLibrary(c))
    return;
  const std::string name = (*body)["image"].toString().toStdString();
  if (!TImageLibrary::ValidName(name)) {
    c.ReplyError(400, NameRule);
    return;
  }
  if (Context.Mounts.Holding(drive) || Context.Mounts.Changing(drive)) {
    c.ReplyError(
        409,
        Context.Mounts.Changing(drive)
            ? QStringLiteral("Drive %1 is being changed; try again once it is done.").arg(drive)
            : QStringLiteral("Drive %1 holds an image; unmount it first.").arg(drive));
    return;
  }
  const bool protect = (*body)["writeProtect"].toBool(false);
  // The file the library checked is the file the drive serves: opened once, through the
  // library's folder, never by a path that could lead elsewhere meanwhile.
  TLibraryResult result;
  std::string reason;
  auto image = Context.Library->OpenImageFile(
      name, protect ? TImageAccess::ReadOnly : TImageAccess::ReadWrite, result, reason);
  if (!image) {
    if (result == TLibraryResult::Failed)
      c.ReplyError(409, QStringLiteral("Image '%1' cannot be opened: %2")
                            .arg(QString::fromStdString(name), QString::fromStdString(reason)));
    else
      c.ReplyError(404, QStringLiteral("There is no image '%1' in the library.")
                            .arg(QString::fromStdString(name)));
    return;
  }
  c.Defer();
  QPointer<THttpConnection> later(&c);
  Context.Mounts.Change(drive, std::move(image),
                        {Context.Library->PathOf(name), name, protect, TMountOrigin::Page, {}},
                        [this, later, drive](const TMountChange& change) {
                          if (Context.Say)
                            Context.Say("vorlane-headless: web: drive " + std::to_string(drive) +
                                        " = " + change.Now->Shown +
                                        (change.Now->WriteProtected ? ", write-protected" : ""));
                          if (later)
                            later->ReplyJson(200, Compact(DriveJson(drive)));
                        });
}

void TWebApi::Unmount(THttpConnection& c, int drive) {
  if (Context.Mounts.Changing(drive)) {
    c.ReplyError(409, QStringLiteral("Drive %1 is being changed already.").arg(drive));
    return;
  }
  if (!Context.Mounts.Holding(drive)) {
    c.ReplyError(409, QStringLiteral("Drive %1 holds no image.").arg(drive));
    return;
  }
  c.Defer();
  QPointer<THttpConnection> later(&c);
  // Waits for a track write under way to have had its "WSTA"; the answer goes once the image
  // is closed, to a client that may have gone meanwhile.
  TMountedImage by;
  by.Origin = TMountOrigin::Page;
  Context.Mounts.Change(drive, nullptr, by, [this, later, drive](const TMountChange& change) {
    if (Context.Say && change.Before)
      Context.Say("vorlane-headless: web: drive " + std::to_string(drive) + " emptied (was " +
                  change.Before->Shown + ")");
    if (later)
      later->ReplyJson(200, Compact(DriveJson(drive)));
  });
}

void TWebApi::CreateImage(THttpConnection& c) {
  if (!NeedLibrary(c))
    return;
  const auto body = JsonBody(c.Request().Body);
  const qint64 most = Context.MaxImageSize / TrackBytes;
  if (!body || !(*body)["name"].isString() || !(*body)["tracks"].isDouble()) {
    c.ReplyError(400, QStringLiteral("Say what to make as {\"name\": NAME, \"tracks\": 77}."));
    return;
  }
  // In range before it is made an integer: a double beyond the integers has no integer value.
  const double tracks = (*body)["tracks"].toDouble();
  if (!std::isfinite(tracks) || tracks < 1 || tracks > static_cast<double>(most) ||
      tracks != std::floor(tracks)) {
    c.ReplyError(400, QStringLiteral("An image has 1 to %1 tracks.").arg(most));
    return;
  }
  const std::string name = (*body)["name"].toString().toStdString();
  std::string reason;
  switch (Context.Library->CreateBlank(name, static_cast<qint64>(tracks) * TrackBytes, reason)) {
    case TLibraryResult::Done:
      break;
    case TLibraryResult::BadName:
      c.ReplyError(400, NameRule);
      return;
    case TLibraryResult::Exists:
      c.ReplyError(
          409, QStringLiteral("There is an image '%1' already.").arg(QString::fromStdString(name)));
      return;
    default:
      c.ReplyError(
          500,
          QStringLiteral("The image could not be made: %1").arg(QString::fromStdString(reason)));
      return;
  }
  ++LibraryChanges;
  c.ReplyJson(201, Compact(ImageJson(*Context.Library->Find(name))));
  Changed();
}

bool TWebApi::RefusedWhileMounted(THttpConnection& c, const QString& nameText) {
  const auto image = Context.Library->Find(nameText.toStdString());
  if (!image || Context.Mounts.DrivesHolding(image->Id).empty())
    return false;
  c.ReplyError(409, QStringLiteral("Image '%1' is mounted; unmount it first.").arg(nameText));
  return true;
}

void TWebApi::StartUpload(THttpConnection& c, const QString& nameText) {
  if (!NeedLibrary(c))
    return;
  const std::string name = nameText.toStdString();
  const qint64 length = c.Request().ContentLength;
  if (!TImageLibrary::ValidName(name)) {
    c.ReplyError(400, NameRule);
  } else if (c.Request().Field("content-length").isEmpty()) {
    c.ReplyError(411, QStringLiteral("Say the image's size in Content-Length."));
  } else if (length == 0) {
    c.ReplyError(400, QStringLiteral("The upload is empty: an image holds at least one track."));
  } else if (length > Context.MaxImageSize) {
    c.ReplyError(413, QStringLiteral("The image is larger than this server takes (%1 bytes).")
                          .arg(Context.MaxImageSize));
  } else if (RefusedWhileMounted(c, nameText)) {
  } else if (!MayReplace(c) && Context.Library->Find(name)) {
    c.ReplyError(409, QStringLiteral("There is an image '%1' already; say ?replace=1 (or "
                                     "If-Match: *) to replace it.")
                          .arg(nameText));
  } else {
    TLibraryResult result;
    std::string reason;
    auto upload = Context.Library->BeginUpload(name, result, reason);
    if (!upload)
      c.ReplyError(
          result == TLibraryResult::NotFound ? 409 : 500,
          result == TLibraryResult::NotFound
              ? QStringLiteral("'%1' is taken by something that is not an image.").arg(nameText)
              : QStringLiteral("The upload cannot be stored: %1")
                    .arg(QString::fromStdString(reason)));
    else
      c.TakeBodyInto(std::make_unique<TUploadSink>(std::move(upload)));
  }
}

void TWebApi::FinishUpload(THttpConnection& c, const QString& nameText) {
  const std::string name = nameText.toStdString();
  auto& upload = *static_cast<TUploadSink*>(c.BodySink())->Upload;
  // Mounted while it came: the drive's image is not replaced under it.
  if (RefusedWhileMounted(c, nameText))
    return;
  bool replaced = false;
  std::string reason;
  switch (upload.Commit(MayReplace(c), replaced, reason)) {
    case TLibraryResult::Done:
      break;
    case TLibraryResult::Exists:
      c.ReplyError(409, QStringLiteral("An image '%1' was made while this one came; say "
                                       "?replace=1 (or If-Match: *) to replace it.")
                            .arg(nameText));
      return;
    case TLibraryResult::NotFound:
      c.ReplyError(
          409, QStringLiteral("'%1' is taken by something that is not an image.").arg(nameText));
      return;
    default:
      c.ReplyError(
          500,
          QStringLiteral("The upload could not be stored: %1").arg(QString::fromStdString(reason)));
      return;
  }
  ++LibraryChanges;
  if (Context.Say)
    Context.Say("vorlane-headless: web: image " + Context.Library->PathOf(name) +
                (replaced ? " replaced" : " uploaded"));
  c.ReplyJson(replaced ? 200 : 201, Compact(ImageJson(*Context.Library->Find(name))));
  Changed();
}

void TWebApi::Download(THttpConnection& c, const QString& nameText) {
  if (!NeedLibrary(c))
    return;
  const std::string name = nameText.toStdString();
  if (!TImageLibrary::ValidName(name)) {
    c.ReplyError(400, NameRule);
    return;
  }
  TLibraryResult result;
  TFileId id;
  TFd fd = Context.Library->OpenImage(name, result, &id);
  struct stat st {};
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) {
    c.ReplyError(404, QStringLiteral("There is no image '%1' in the library.").arg(nameText));
    return;
  }
  if (st.st_size > Context.MaxImageSize) {
    c.ReplyError(409, QStringLiteral("Image '%1' is larger than this server hands out (%2 "
                                     "bytes).")
                          .arg(nameText)
                          .arg(Context.MaxImageSize));
    return;
  }
  if (Downloads >= MaxDownloads) {
    c.ReplyError(503,
                 QStringLiteral("%1 downloads are under way; try again when one has finished.")
                     .arg(Downloads),
                 {{"Retry-After", "5"}});
    return;
  }
  // What the board wrote is on the device before a copy of it leaves the machine.
  for (int drive : Context.Mounts.DrivesHolding(id))
    Context.Server.Flush(drive);
  ++Downloads;
  connect(&c, &QObject::destroyed, this, [this] { --Downloads; });
  // Out in pieces of whole tracks as the client takes them, each read in a turn of the event
  // loop of its own: between two of them the board is answered, and since its track writes
  // reach the file on this thread too, each track goes out wholly as it was before or after a
  // write, never a part. Nothing larger than a few pieces waits in memory, however large the
  // image or slow the client.
  auto file = std::make_shared<TFd>(std::move(fd));
  c.ReplyInPieces(200, "application/octet-stream", static_cast<qint64>(st.st_size),
                  {{"Content-Disposition",
                    "attachment; filename*=UTF-8''" + QUrl::toPercentEncoding(nameText)}},
                  [file](qint64 offset) {
                    constexpr qint64 Piece = 4 * TrackBytes;
                    QByteArray piece(Piece, Qt::Uninitialized);
                    qsizetype got = 0;
                    while (got < piece.size()) {
                      const ssize_t n = ::pread(file->Get(), piece.data() + got, piece.size() - got,
                                                offset + got);
                      if (n < 0 && errno == EINTR)
                        continue;
                      if (n <= 0)
                        break;
                      got += n;
                    }
                    piece.truncate(got);
                    return piece;
                  });
}

void TWebApi::DeleteImage(THttpConnection& c, const QString& nameText) {
  if (!NeedLibrary(c))
    return;
  const std::string name = nameText.toStdString();
  if (!TImageLibrary::ValidName(name)) {
    c.ReplyError(400, NameRule);
    return;
  }
  const auto image = Context.Library->Find(name);
  if (!image) {
    c.ReplyError(404, QStringLiteral("There is no image '%1' in the library.").arg(nameText));
    return;
  }
  if (RefusedWhileMounted(c, nameText))
    return;
  std::string reason;
  const TLibraryResult result = Context.Library->Remove(name, reason);
  if (result == TLibraryResult::NotFound) {
    c.ReplyError(404, QStringLiteral("There is no image '%1' in the library.").arg(nameText));
    return;
  }
  if (result != TLibraryResult::Done) {
    c.ReplyError(500, QStringLiteral("Image '%1' could not be deleted: %2")
                          .arg(nameText, QString::fromStdString(reason)));
    return;
  }
  ++LibraryChanges;
  if (Context.Say)
    Context.Say("vorlane-headless: web: image " + Context.Library->PathOf(name) + " deleted");
  c.Reply(204, {}, {});
  Changed();
}

}  // namespace vorlane
