#include "web_api.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace vorlane {

namespace {

// The order of the tests matters: empty text fails the conversion, so front() is never called on
// it. The digit test refuses "+5", which toInt would take, and the length test refuses "007",
// while "07" passes as drive 7.
std::optional<int> DriveNumber(const QString& text) {
  bool ok = false;
  const int drive = text.toInt(&ok);
  if (!ok || text.size() > 2 || !text.front().isDigit() || drive < 0 || drive >= DriveCount)
    return std::nullopt;
  return drive;
}

TApiError NoSuchDrive(const QString& text) {
  return {TFault::BadRequest,
          QStringLiteral("There is no drive '%1'; drives are 0 to 15.").arg(text)};
}

// Gives nothing for text that does not parse, an empty body included, and also for valid JSON that
// is not an object, such as an array. Callers can then look up keys without checking the shape
// again.
std::optional<QJsonObject> JsonBody(const QByteArray& body) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject())
    return std::nullopt;
  return document.object();
}

// Goes with both 401 answers, for a missing password and for a wrong one, so that a browser asks
// its user for a password each time.
const THeaderList AskForPassword = {
    {"WWW-Authenticate", "Basic realm=\"vorlane\", charset=\"UTF-8\""}};

}  // namespace

// Each entry holds the handler for the request once read, then optionally one for its head. Only
// the PUT has both: StartUpload must set up the place the body goes to before FinishUpload can
// store it.
const TWebApi::TRoutes& TWebApi::Routes() {
  static const TRoutes routes = {
      {"GET", "/", &TWebApi::Page},
      {"GET", "/page.css", &TWebApi::Asset},
      {"GET", "/page.js", &TWebApi::Asset},
      {"GET", "/api/status", &TWebApi::Status},
      {"GET", "/api/events", &TWebApi::Events},
      {"POST", "/api/drives/{drive}/mount", &TWebApi::Mount},
      {"POST", "/api/drives/{drive}/unmount", &TWebApi::Unmount},
      {"GET", "/api/images", &TWebApi::ListImages},
      {"POST", "/api/images", &TWebApi::CreateImage},
      {"GET", "/api/images/{name}", &TWebApi::Download},
      {"PUT", "/api/images/{name}", &TWebApi::FinishUpload, &TWebApi::StartUpload},
      {"DELETE", "/api/images/{name}", &TWebApi::DeleteImage},
  };
  return routes;
}

TWebApi::TWebApi(TWebContext context, TWebAccess access, TWebTiming timing, QObject* parent)
    : QObject(parent),
      Context(std::move(context)),
      Access(std::move(access)),
      Brake(timing.FirstFailureDelayMs, timing.LongestFailureDelayMs, timing.Clock),
      Live([this] { return StatusJson(); }, timing.NewsIntervalMs, timing.KeepAliveMs) {
  // Every change of a drive is news for the page, whoever made it (the page, a reload), and so
  // is every change of the port.
  MountsListener = Context.Mounts.Listen([this](const TMountChange&) { Changed(); });
  LineListener = Context.Line.Listen([this](const TPortView&) { Changed(); });
}

TWebApi::~TWebApi() {
  Context.Line.Unlisten(LineListener);
  Context.Mounts.Unlisten(MountsListener);
}

// Calling this several times in one turn does no harm: Tick compares the snapshot with the last
// one sent, so an unchanged status is not sent again.
void TWebApi::Changed() {
  // After the answer has been handed over, so the page's own request is answered first.
  QTimer::singleShot(0, &Live, &TLiveNews::Tick);
}

// Failed() both records the failure and gives the wait. With the default timing, failures in a row
// from one address wait 250, 500, 1000 ms and so on, up to 8000 ms.
void TWebApi::DenyFailure(THttpConnection& c, int status, const QString& message) {
  // The answer waits on a timer, never the thread; the connection may go meanwhile.
  const int delay = Brake.Failed(c.Peer());
  c.Defer();
  QPointer<THttpConnection> later(&c);
  QTimer::singleShot(delay, this, [later, status, message] {
    if (later)
      later->ReplyError(status, message, AskForPassword);
  });
}

// Answers the request itself whenever it returns false, so the caller must not reply again.
bool TWebApi::Admitted(THttpConnection& c) {
  const THttpRequest& request = c.Request();
  // An address that owes a wait for a wrong password is heard again only once it has waited,
  // whatever it sends: were a right password let through sooner, the speed of the answer would
  // tell the guesser without the wait.
  if (!Access.Password.isEmpty()) {
    if (const int owed = Brake.Owed(c.Peer()); owed > 0) {
      // Whole seconds, rounded up, so that a client obeying the header does not return too early:
      // 250 ms owed gives 1, and 1001 ms gives 2.
      Refuse(c, {TFault::TooSoon,
                 QStringLiteral("Too many wrong passwords from your address: wait %1 ms and "
                                "try again.")
                     .arg(owed),
                 {{"Retry-After", QByteArray::number((owed + 999) / 1000)}}});
      return false;
    }
  }
  switch (CheckRequest(request, Access, c.LocalAddress())) {
    case TGuardVerdict::ForeignHost:
      c.ReplyError(403, QStringLiteral("This server does not answer to the name '%1'; use its "
                                       "address, localhost, or a name given with --web-host.")
                            .arg(QString::fromLatin1(request.Field("host"))));
      return false;
    // Not counted as a failure: a browser's first request usually carries no password, and the
    // challenge is what makes it ask for one.
    case TGuardVerdict::NoPassword:
      c.ReplyError(401, QStringLiteral("This server needs its password."), AskForPassword);
      return false;
    case TGuardVerdict::WrongPassword:
      DenyFailure(c, 401, QStringLiteral("The password is wrong."));
      return false;
    case TGuardVerdict::CrossSite:
      c.ReplyError(403, QStringLiteral("A page from another site may not change anything here."));
      return false;
    case TGuardVerdict::Pass:
      break;
  }
  // Reached only after Pass, which with a password set means that the right one came. A cross-site
  // refusal has returned before this and leaves the address's failures as they were.
  if (!Access.Password.isEmpty())
    Brake.Succeeded(c.Peer());
  return true;
}

// `which` points to a member of the route, so the same lookup serves both steps. An unknown path
// or method is thus refused at the head already, before the body is taken in.
void TWebApi::Dispatch(THttpConnection& c, THandler<TWebApi> TRoute<TWebApi>::*which) {
  TRouteArgs args;
  std::optional<TApiError> refusal;
  const TRoute<TWebApi>* route = FindRoute(Routes(), c.Request(), args, refusal);
  if (!route) {
    // FindRoute has to fill in the refusal whenever it gives no route, as it is dereferenced here
    // without a test.
    Refuse(c, *refusal);
    return;
  }
  const THandler<TWebApi> handler = route->*which;
  // The usual case at the head, since a route without an AtHead handler has nothing to do until
  // the request is complete.
  if (!handler)
    return;
  if (const TApiResult error = (this->*handler)(c, args))
    Refuse(c, *error);
}

void TWebApi::OnHead(THttpConnection& c) {
  if (Admitted(c))
    Dispatch(c, &TRoute<TWebApi>::AtHead);
}

// Asks the guard nothing, so it relies on OnHead having admitted this same request.
void TWebApi::OnRequest(THttpConnection& c) {
  Dispatch(c, &TRoute<TWebApi>::Handler);
}

TApiResult TWebApi::Page(THttpConnection& c, const TRouteArgs&) {
  return Asset(c, {});
}

// The name comes from the path's first segment, not from the route's arguments, which is why Page
// can pass none: "/" has no segments and gives index.html.
TApiResult TWebApi::Asset(THttpConnection& c, const TRouteArgs&) {
  const QStringList& segments = c.Request().Segments;
  const std::optional<TPageFile> file =
      PageFile(segments.isEmpty() ? QStringLiteral("index.html") : segments.front());
  if (!file)
    return NoSuchPath(segments);
  // The page's script and style are its own files from this server: nothing inline runs, so a
  // name that slipped into the page as markup could not run either.
  c.Reply(200, file->Type, file->Bytes,
          {{"Content-Security-Policy",
            "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
            "img-src data:; frame-ancestors 'none'"},
           {"X-Frame-Options", "DENY"},
           {"Referrer-Policy", "no-referrer"}});
  return std::nullopt;
}

TApiResult TWebApi::Status(THttpConnection& c, const TRouteArgs&) {
  c.ReplyJson(200, StatusJson());
  return std::nullopt;
}

TApiResult TWebApi::Events(THttpConnection& c, const TRouteArgs&) {
  Live.Follow(c);
  return std::nullopt;
}

// Everything that can be refused at once is checked before the answer is deferred; from then on
// the change's callback is what replies.
TApiResult TWebApi::Mount(THttpConnection& c, const TRouteArgs& args) {
  const auto drive = DriveNumber(args[0]);
  if (!drive)
    return NoSuchDrive(args[0]);
  const auto body = JsonBody(c.Request().Body);
  // A missing writeProtect is fine and means false, but one of another type, such as the string
  // "true", is refused instead of being silently read as false.
  if (!body || !(*body)["image"].isString() ||
      (body->contains("writeProtect") && !(*body)["writeProtect"].isBool()))
    return TApiError{TFault::BadRequest, QStringLiteral("Say what to mount as {\"image\": NAME, "
                                                        "\"writeProtect\": false}.")};
  if (TApiResult none = NeedLibrary())
    return none;
  const std::string name = (*body)["image"].toString().toStdString();
  if (!TImageLibrary::ValidName(name))
    return TApiError{TFault::BadRequest, ImageNameRule()};
  // Asked before Holding, so that a drive in the middle of a change is reported as busy and not by
  // what it holds at that moment.
  if (Context.Mounts.Changing(*drive))
    return TApiError{
        TFault::Conflict,
        QStringLiteral("Drive %1 is being changed; try again once it is done.").arg(*drive)};
  if (Context.Mounts.Holding(*drive))
    return TApiError{TFault::Conflict,
                     QStringLiteral("Drive %1 holds an image; unmount it first.").arg(*drive)};
  const bool protect = (*body)["writeProtect"].toBool(false);
  // The file the library checked is the file the drive serves: opened once, through the
  // library's folder, never by a path that could lead elsewhere meanwhile.
  TLibraryResult result;
  std::string reason;
  auto image = Context.Library->OpenImageFile(
      name, protect ? TImageAccess::ReadOnly : TImageAccess::ReadWrite, result, reason);
  if (!image) {
    const QString shown = QString::fromStdString(name);
    // Only Failed carries a reason worth showing; the other results are reported as no such image.
    if (result == TLibraryResult::Failed)
      return TApiError{TFault::Conflict, QStringLiteral("Image '%1' cannot be opened: %2")
                                             .arg(shown, QString::fromStdString(reason))};
    return TApiError{TFault::NotFound,
                     QStringLiteral("There is no image '%1' in the library.").arg(shown)};
  }
  c.Defer();
  QPointer<THttpConnection> later(&c);
  // Copied by value for the callback, which may run after this function and its locals are gone.
  const int at = *drive;
  Context.Mounts.Change(
      at, std::move(image), {Context.Library->PathOf(name), name, protect, TMountOrigin::Page, {}},
      [this, later, at](const TMountChange& change) {
        // The log line does not depend on the client: the drive has changed even if nobody is left
        // to answer.
        if (Context.Say)
          Context.Say("vorlane-headless: web: drive " + std::to_string(at) + " = " +
                      change.Now->Shown + (change.Now->WriteProtected ? ", write-protected" : ""));
        if (later)
          later->ReplyJson(200, CompactJson(DriveJson(at)));
      });
  return std::nullopt;
}

TApiResult TWebApi::Unmount(THttpConnection& c, const TRouteArgs& args) {
  const auto drive = DriveNumber(args[0]);
  if (!drive)
    return NoSuchDrive(args[0]);
  if (Context.Mounts.Changing(*drive))
    return TApiError{TFault::Conflict,
                     QStringLiteral("Drive %1 is being changed already.").arg(*drive)};
  if (!Context.Mounts.Holding(*drive))
    return TApiError{TFault::Conflict, QStringLiteral("Drive %1 holds no image.").arg(*drive)};
  c.Defer();
  QPointer<THttpConnection> later(&c);
  // Waits for a track write under way to have had its "WSTA"; the answer goes once the image
  // is closed, to a client that may have gone meanwhile.
  TMountedImage by;
  by.Origin = TMountOrigin::Page;
  const int at = *drive;
  // A null image empties the drive. The answer is built inside the callback, so it describes the
  // drive after the change.
  Context.Mounts.Change(at, nullptr, by, [this, later, at](const TMountChange& change) {
    if (Context.Say && change.Before)
      Context.Say("vorlane-headless: web: drive " + std::to_string(at) + " emptied (was " +
                  change.Before->Shown + ")");
    if (later)
      later->ReplyJson(200, CompactJson(DriveJson(at)));
  });
  return std::nullopt;
}

}  // namespace vorlane
