/*
 * Brings the web side up in one pass: image library, password and host rules, API, then the HTTP
 * server, stopping with a reason at the first step that fails. The API is handed a plain pointer
 * to the library and the server is built on the API, so the service owns all three and its
 * members' order destroys them in reverse: server, API, library.
 */
#include "web_service.h"

#include <QFile>

#include <algorithm>

#include "small_file.h"

namespace vorlane {

bool ReadPasswordFile(const QString& path, QByteArray& password, QString& reason) {
  // A regular file alone: a FIFO would hold the start up, /dev/zero give a password of NULs.
  constexpr std::size_t Largest = 64 * 1024;
  std::string text, why;
  if (!ReadSmallFile(QFile::encodeName(path).toStdString(), Largest, text, why)) {
    reason = QStringLiteral("cannot read the password file %1: %2")
                 .arg(path, QString::fromStdString(why));
    return false;
  }
  const QByteArray whole = QByteArray::fromStdString(text);
  // Cuts at the first newline, or takes the whole file when it has none. The loop below then drops
  // a Windows line end: "abc\r\nnotes" becomes "abc\r", then "abc". Spaces stay part of the
  // password.
  password = whole.left(whole.indexOf('\n') < 0 ? whole.size() : whole.indexOf('\n'));
  while (password.endsWith('\n') || password.endsWith('\r'))
    password.chop(1);
  if (password.isEmpty()) {
    reason = QStringLiteral("the password file %1 holds no password on its first line").arg(path);
    return false;
  }
  // A browser cannot send a control character in a password (a NUL, a tab, an escape): such a
  // first line is a file that was never meant to be one, and would lock everybody out.
  if (std::any_of(password.begin(), password.end(), [](char c) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
        // character without the cast.
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
      })) {
    reason = QStringLiteral(
                 "the password on the first line of %1 holds a control character (a NUL, a tab "
                 "or the like); write it in printable characters")
                 .arg(path);
    return false;
  }
  return true;
}

std::unique_ptr<TWebService> TWebService::Start(const TWebOptions& options, TWebContext context,
                                                QString& reason, TWebTiming timing,
                                                THttpLimits limits) {
  auto service = std::unique_ptr<TWebService>(new TWebService);
  if (!options.Images.isEmpty()) {
    std::string why;
    service->ImageLibrary =
        TImageLibrary::Open(QFile::encodeName(options.Images).toStdString(), why);
    if (!service->ImageLibrary) {
      reason = QStringLiteral("cannot open the image library %1: %2")
                   .arg(options.Images, QString::fromStdString(why));
      return nullptr;
    }
    // Done before the server listens, so no upload of this run can have begun.
    service->ImageLibrary->RemoveStaleUploads();
  }
  // Http and WebApi stay null here, which Url() and Port() check for.
  if (!options.Web)
    return service;
  TWebAccess access;
  if (!options.PasswordFile.isEmpty() &&
      !ReadPasswordFile(options.PasswordFile, access.Password, reason))
    return nullptr;
  access.Hosts = OwnHostNames(options.Address);
  access.NamedHosts = options.Hosts;
  // Null when no image folder was given.
  context.Library = service->ImageLibrary.get();
  context.MaxImageSize = options.MaxImageSize;
  service->WebApi = std::make_unique<TWebApi>(context, access, timing);
  service->Http = std::make_unique<THttpServer>(*service->WebApi, limits);
  QString why;
  if (!service->Http->Listen(options.Address, options.Port, why)) {
    reason = QStringLiteral("cannot serve the web page at %1:%2: %3")
                 .arg(options.Address.toString())
                 .arg(options.Port)
                 .arg(why);
    return nullptr;
  }
  return service;
}

QString TWebService::Url() const {
  if (!Http)
    return {};
  const QHostAddress address = Http->Address();
  const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                           ? "[" + address.toString() + "]"
                           : address.toString();
  return QStringLiteral("http://%1:%2/").arg(host).arg(Http->Port());
}

quint16 TWebService::Port() const {
  return Http ? Http->Port() : 0;
}

}  // namespace vorlane
