// The library's routes: the list, a blank image, an upload, a download and a delete. Each name
// is checked by the library's rule before it is used, and a file a drive serves is never
// replaced or deleted under it.
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <cmath>
#include <memory>

#include "fd_io.h"
#include "web_api.h"

namespace vorlane {

namespace {

// Whether the query holds `name=1` (or `name=true`).
bool QueryFlag(const QByteArray& query, const QByteArray& name) {
  // The whole pair is compared, undecoded: "x=2&replace=1" sets the flag "replace", while a bare
  // "replace", "replace=10" or "noreplace=1" does not.
  for (const QByteArray& pair : query.split('&'))
    if (pair == name + "=1" || pair == name + "=true")
      return true;
  return false;
}

TApiError NoSuchImage(const QString& name) {
  return {TFault::NotFound, QStringLiteral("There is no image '%1' in the library.").arg(name)};
}

// For a name that has no image behind it and still cannot be used. Uploads turn the library's
// NotFound into this Conflict, as "there is no such image" would suggest that the name is free.
TApiError NotAnImage(const QString& name) {
  return {TFault::Conflict,
          QStringLiteral("'%1' is taken by something that is not an image.").arg(name)};
}

// Passes an upload's body on to the library as it arrives. StartUpload hands the sink to the
// connection and FinishUpload fetches it back to commit. The sink owns the upload in between, so
// the upload lasts no longer than the sink does.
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

// Leaves out the rule on spaces at either end, as that one binds new names only (see
// NeedNewImageName).
QString ImageNameRule() {
  return QStringLiteral(
      "An image's name is one file name: no '/', no control characters (nor the invisible ones "
      "that turn shown text around), and not starting with a dot.");
}

// An empty result means "go on"; an error is the refusal to send. The other checks here answer the
// same way. Handlers use Context.Library without testing it, so this check has to come first.
TApiResult TWebApi::NeedLibrary() const {
  if (Context.Library)
    return std::nullopt;
  return TApiError{TFault::NotFound, QStringLiteral("There is no image library: start the server "
                                                    "with --images DIR.")};
}

// Passing means that the library is there and the name is valid, not that the image exists. It is
// enough for a download or a delete; a name about to be made goes through NeedNewImageName.
TApiResult TWebApi::NeedImageName(const QString& nameText) const {
  if (TApiResult none = NeedLibrary())
    return none;
  if (!TImageLibrary::ValidName(nameText.toStdString()))
    return TApiError{TFault::BadRequest, ImageNameRule()};
  return std::nullopt;
}

// Adds two rules for names about to be made. An image already in the folder that breaks them can
// still be downloaded and deleted, since those routes ask NeedImageName only.
TApiResult TWebApi::NeedNewImageName(const QString& nameText) const {
  if (TApiResult refused = NeedImageName(nameText))
    return refused;
  if (nameText.trimmed() != nameText)
    return TApiError{TFault::BadRequest,
                     QStringLiteral("An image's name does not begin or end with a space.")};
  // An "é" may be the single U+00E9 or an "e" followed by U+0301. Both compose to U+00E9, so with
  // one of them in the library the other is refused, though their bytes differ.
  const QString composed = nameText.normalized(QString::NormalizationForm_C);
  for (const TLibraryImage& image : Context.Library->List()) {
    const QString other = QString::fromStdString(image.Name);
    // The very same name is no twin and passes: whether an existing image may be replaced is
    // decided by the callers.
    if (other != nameText && other.normalized(QString::NormalizationForm_C) == composed)
      return TApiError{TFault::Conflict,
                       QStringLiteral("There is an image '%1' already, whose name differs from "
                                      "'%2' only in how its letters are encoded.")
                           .arg(other, nameText)};
  }
  return std::nullopt;
}

// An upload asks this twice: StartUpload to refuse before the body comes, FinishUpload to tell
// Commit whether it may overwrite.
bool TWebApi::MayReplace(const THttpConnection& c) {
  return QueryFlag(c.Request().Query, "replace") || c.Request().Field("if-match") == "*";
}

// The library must be known to be there before this is called. A name with no image passes, as
// nothing can be mounted under it, so a caller that needs the image to exist checks that itself.
TApiResult TWebApi::RefusedWhileMounted(const QString& nameText) const {
  const std::string name = nameText.toStdString();
  const auto image = Context.Library->Find(name);
  if (!image)
    return std::nullopt;
  // The drives are asked by the file's id, so the answer does not hang on the name the image was
  // mounted under.
  if (!Context.Mounts.DrivesHolding(image->Id).empty())
    return TApiError{TFault::Conflict,
                     QStringLiteral("Image '%1' is mounted; unmount it first.").arg(nameText)};
  // Served for writing by another server, it is as good as mounted: its board's tracks would
  // go to a file nobody can open again.
  TLibraryResult result;
  std::string reason;
  // The opening is only a probe, and what it returns is dropped at the end of the condition. Just
  // a failure that reads as a lock refuses; any other is passed over here and left for the
  // replacing or deleting itself to meet.
  if (!Context.Library->OpenImageFile(name, TImageAccess::ReadOnly, result, reason) &&
      TImageFile::RefusedAsLocked(reason))
    return TApiError{TFault::Conflict,
                     QStringLiteral("Image '%1' is served by another server (%2); it is not "
                                    "changed.")
                         .arg(nameText, QString::fromStdString(reason))};
  return std::nullopt;
}

TApiResult TWebApi::ListImages(THttpConnection& c, const TRouteArgs&) {
  if (TApiResult none = NeedLibrary())
    return none;
  c.ReplyJson(200, ImagesJson());
  return std::nullopt;
}

TApiResult TWebApi::CreateImage(THttpConnection& c, const TRouteArgs&) {
  if (TApiResult none = NeedLibrary())
    return none;
  // A body that does not parse gives a null document, whose object is empty, so bad JSON, an array
  // and a missing or mistyped field all end in the same refusal below.
  const auto body = QJsonDocument::fromJson(c.Request().Body);
  const QJsonObject object = body.object();
  // Rounded down to whole tracks: with a limit of 10000 bytes and tracks of 4384, an image may
  // have 2.
  const qint64 most = Context.MaxImageSize / TrackBytes;
  if (!body.isObject() || !object["name"].isString() || !object["tracks"].isDouble())
    return TApiError{TFault::BadRequest,
                     QStringLiteral("Say what to make as {\"name\": NAME, \"tracks\": 77}.")};
  // In range before it is made an integer: a double beyond the integers has no integer value.
  const double tracks = object["tracks"].toDouble();
  // With a limit of 2048 tracks, 1 and 2048 pass, while 0, 2049 and 1.5 are refused. The casts to
  // qint64 further down rely on this and lose nothing.
  if (!std::isfinite(tracks) || tracks < 1 || tracks > static_cast<double>(most) ||
      tracks != std::floor(tracks))
    return TApiError{TFault::BadRequest, QStringLiteral("An image has 1 to %1 tracks.").arg(most)};
  const QString shown = object["name"].toString();
  const std::string name = shown.toStdString();
  if (TApiResult refused = NeedNewImageName(shown))
    return refused;
  std::string reason;
  // 77 tracks ask for 77 * 4384 = 337568 bytes. A name already in the library passed the checks
  // above and is caught here as Exists; unlike an upload, this route has no way to replace.
  switch (Context.Library->CreateBlank(name, static_cast<qint64>(tracks) * TrackBytes, reason)) {
    case TLibraryResult::Done:
      break;
    case TLibraryResult::BadName:
      return TApiError{TFault::BadRequest, ImageNameRule()};
    case TLibraryResult::Exists:
      return TApiError{TFault::Conflict,
                       QStringLiteral("There is an image '%1' already.").arg(shown)};
    default:
      return TApiError{
          TFault::Failed,
          QStringLiteral("The image could not be made: %1").arg(QString::fromStdString(reason))};
  }
  ++LibraryChanges;
  // Logged as an upload is: a new file in the library is news for whoever keeps the machine.
  if (Context.Say)
    Context.Say("vorlane-headless: web: image " + Context.Library->PathOf(name) + " made, " +
                std::to_string(static_cast<qint64>(tracks)) + " blank tracks");
  c.ReplyJson(201, CompactJson(ImageJson(*Context.Library->Find(name))));
  Changed();
  return std::nullopt;
}

// Runs before the body is taken in, so whatever the request's head already rules out is refused
// before anything is stored. What may change while the body comes is checked again in
// FinishUpload.
TApiResult TWebApi::StartUpload(THttpConnection& c, const TRouteArgs& args) {
  const QString& nameText = args[0];
  if (TApiResult refused = NeedNewImageName(nameText))
    return refused;
  const std::string name = nameText.toStdString();
  const qint64 length = c.Request().ContentLength;
  // The length is judged only once the field is known to be there; otherwise a request without it
  // could not be told from one that states its size.
  if (!c.Request().Fields.contains("content-length"))
    return TApiError{TFault::LengthRequired,
                     QStringLiteral("Say the image's size in Content-Length.")};
  if (length == 0)
    return TApiError{TFault::BadRequest,
                     QStringLiteral("The upload is empty: an image holds at least one track.")};
  if (length > Context.MaxImageSize)
    return TApiError{TFault::TooLarge,
                     QStringLiteral("The image is larger than this server takes (%1 bytes).")
                         .arg(Context.MaxImageSize)};
  if (TApiResult mounted = RefusedWhileMounted(nameText))
    return mounted;
  // An early answer that spares the client sending the whole body. It does not settle the matter,
  // as an image of this name can still be made meanwhile; Commit decides that.
  if (!MayReplace(c) && Context.Library->Find(name))
    return TApiError{TFault::Conflict, QStringLiteral("There is an image '%1' already; say "
                                                      "?replace=1 (or If-Match: *) to replace it.")
                                           .arg(nameText)};
  TLibraryResult result;
  std::string reason;
  auto upload = Context.Library->BeginUpload(name, result, reason);
  if (!upload) {
    if (result == TLibraryResult::NotFound)
      return NotAnImage(nameText);
    return TApiError{
        TFault::Failed,
        QStringLiteral("The upload cannot be stored: %1").arg(QString::fromStdString(reason))};
  }
  // From here the connection owns the sink, and the local `upload` is empty. Nothing is replied
  // yet: the answer is FinishUpload's.
  c.TakeBodyInto(std::make_unique<TUploadSink>(std::move(upload)));
  return std::nullopt;
}

TApiResult TWebApi::FinishUpload(THttpConnection& c, const TRouteArgs& args) {
  // The cast relies on StartUpload having put a TUploadSink there. A null pointer stays null
  // through it, so the test below still works. A sink also means that StartUpload's checks passed,
  // the library's among them.
  auto* sink = static_cast<TUploadSink*>(c.BodySink());
  if (!sink)
    return TApiError{TFault::Failed, QStringLiteral("The upload was not taken in.")};
  const QString& nameText = args[0];
  const std::string name = nameText.toStdString();
  // Mounted while it came: the drive's image is not replaced under it; nor is its name's twin
  // made meanwhile given a second.
  if (TApiResult mounted = RefusedWhileMounted(nameText))
    return mounted;
  if (TApiResult twin = NeedNewImageName(nameText))
    return twin;
  bool replaced = false;
  std::string reason;
  // An image that appeared after StartUpload looked comes back as Exists, unless the request
  // allows replacing. `replaced` then picks the log's wording and the status: 200 for an
  // overwritten image, 201 for a new one.
  switch (sink->Upload->Commit(MayReplace(c), replaced, reason)) {
    case TLibraryResult::Done:
      break;
    case TLibraryResult::Exists:
      return TApiError{TFault::Conflict,
                       QStringLiteral("An image '%1' was made while this one came; say "
                                      "?replace=1 (or If-Match: *) to replace it.")
                           .arg(nameText)};
    case TLibraryResult::NotFound:
      return NotAnImage(nameText);
    default:
      return TApiError{
          TFault::Failed,
          QStringLiteral("The upload could not be stored: %1").arg(QString::fromStdString(reason))};
  }
  ++LibraryChanges;
  if (Context.Say)
    Context.Say("vorlane-headless: web: image " + Context.Library->PathOf(name) +
                (replaced ? " replaced" : " uploaded"));
  c.ReplyJson(replaced ? 200 : 201, CompactJson(ImageJson(*Context.Library->Find(name))));
  Changed();
  return std::nullopt;
}

TApiResult TWebApi::Download(THttpConnection& c, const TRouteArgs& args) {
  const QString& nameText = args[0];
  if (TApiResult refused = NeedImageName(nameText))
    return refused;
  const std::string name = nameText.toStdString();
  TLibraryResult result;
  // The id comes with the opened file, not from a second look by name, so the drives flushed below
  // are those holding the very file that is sent.
  TFileId id;
  TFd fd = Context.Library->OpenImage(name, result, &id);
  // A file that did not open and one whose size cannot be read both give -1, and so the same
  // answer. An empty file has size 0 and goes on.
  const std::int64_t size = fd.Valid() ? FileSizeOf(fd.Get()) : -1;
  if (size < 0)
    return NoSuchImage(nameText);
  if (size > Context.MaxImageSize)
    return TApiError{TFault::Conflict,
                     QStringLiteral("Image '%1' is larger than this server hands out (%2 bytes).")
                         .arg(nameText)
                         .arg(Context.MaxImageSize)};
  const QString peer = PeerKey(c.Peer());
  if (Downloads >= MaxDownloads || DownloadsFrom[peer] >= MaxDownloadsPerAddress)
    return TApiError{TFault::Busy,
                     Downloads >= MaxDownloads
                         ? QStringLiteral("%1 downloads are under way; try again when one has "
                                          "finished.")
                               .arg(Downloads)
                         : QStringLiteral("%1 downloads from your address are under way; try "
                                          "again when one has finished.")
                               .arg(DownloadsFrom[peer]),
                     {{"Retry-After", "5"}}};
  // What the board wrote is on the device before a copy of it leaves the machine.
  for (int drive : Context.Mounts.DrivesHolding(id))
    Context.Server.Flush(drive);
  // Counted only after the last refusal above, so no early return can leave a download counted
  // that never began.
  ++Downloads;
  ++DownloadsFrom[peer];
  // The place is given back when the connection object goes, whether the download was finished or
  // broken off. `peer` is captured by value because the connection can no longer be asked for its
  // address by then. An address with no downloads left is dropped from the map, which keeps it
  // from growing with every client seen.
  connect(&c, &QObject::destroyed, this, [this, peer] {
    --Downloads;
    if (--DownloadsFrom[peer] <= 0)
      DownloadsFrom.erase(peer);
  });
  // Out in pieces of whole tracks as the client takes them, each read in a turn of the event
  // loop of its own: between two of them the board is answered, and since its track writes
  // reach the file on this thread too, each track goes out wholly as it was before or after a
  // write, never a part. Nothing larger than a few pieces waits in memory, however large the
  // image or slow the client.
  auto file = std::make_shared<TFd>(std::move(fd));
  // The size is the one read at the start. The callback runs after this function has returned, so
  // it shares ownership of the open file instead of referring to a local.
  c.ReplyInPieces(200, "application/octet-stream", size,
                  {{"Content-Disposition",
                    "attachment; filename*=UTF-8''" + QUrl::toPercentEncoding(nameText)}},
                  [file](qint64 offset) {
                    // Four tracks are 17536 bytes. An image of 10 tracks (43840 bytes) goes out
                    // from offsets 0, 17536 and 35072, the last piece cut to the 8768 bytes that
                    // were read.
                    QByteArray piece(4 * TrackBytes, Qt::Uninitialized);
                    piece.truncate(static_cast<qsizetype>(
                        ReadAt(file->Get(), piece.data(), piece.size(), offset)));
                    return piece;
                  });
  return std::nullopt;
}

TApiResult TWebApi::DeleteImage(THttpConnection& c, const TRouteArgs& args) {
  const QString& nameText = args[0];
  if (TApiResult refused = NeedImageName(nameText))
    return refused;
  const std::string name = nameText.toStdString();
  // Needed before the mount check, which lets a missing image pass.
  if (!Context.Library->Find(name))
    return NoSuchImage(nameText);
  if (TApiResult mounted = RefusedWhileMounted(nameText))
    return mounted;
  std::string reason;
  const TLibraryResult result = Context.Library->Remove(name, reason);
  // The file can still vanish between the look above and the removal; that gets the same answer as
  // an image that was never there.
  if (result == TLibraryResult::NotFound)
    return NoSuchImage(nameText);
  if (result != TLibraryResult::Done)
    return TApiError{TFault::Failed, QStringLiteral("Image '%1' could not be deleted: %2")
                                         .arg(nameText, QString::fromStdString(reason))};
  ++LibraryChanges;
  if (Context.Say)
    Context.Say("vorlane-headless: web: image " + Context.Library->PathOf(name) + " deleted");
  c.Reply(204, {}, {});
  Changed();
  return std::nullopt;
}

}  // namespace vorlane
