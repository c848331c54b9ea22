/*
 * Declares the web side's command-line options and turns what was given into a TWebOptions. The
 * constructor registers the options with the parser; once the parser has run, Read takes the
 * values out, checks each one and then checks how they go together. ParseWebAddress does the
 * splitting of --web's value. The first thing found wrong stops the reading, with a message for
 * the user in `reason`.
 */
#include "web_options.h"

namespace vorlane {

TWebOptionSet::TWebOptionSet(QCommandLineParser& parser)
    : Images("images",
             "The image library: the folder whose image files the web page may mount, create, "
             "upload, download and delete. Only regular files directly in it count; a symbolic "
             "link, a FIFO, a device or a hidden file is not an image.",
             "DIR"),
      Web("web",
          "Serve the web page and its JSON API at ADDR:PORT, such as 127.0.0.1:8080. An address "
          "other than a loopback one needs --web-password-file.",
          "ADDR:PORT"),
      PasswordFile("web-password-file",
                   "Ask every web request for the password in FILE (its first line), by HTTP "
                   "Basic with any user name.",
                   "FILE"),
      Host("web-host",
           "A further host name the web page is reached by (its own addresses and localhost "
           "always are). Repeatable.",
           "NAME"),
      MaxImageSize("max-image-size",
                   "The largest image the web page may upload, create or download, in bytes: "
                   "from 4384 (one track) to 17956864 (4096 tracks, all a drive can reach). "
                   "Default 8978432 (2048 tracks).",
                   "BYTES") {
  parser.addOptions({Images, Web, PasswordFile, Host, MaxImageSize});
}

// Splits at the last colon, as an IPv6 address has colons of its own: "[::1]:8080" gives "::1" and
// 8080. `port` is written only on success.
bool ParseWebAddress(const QString& text, QHostAddress& address, quint16& port) {
  const qsizetype colon = text.lastIndexOf(':');
  // Refuses a text without a colon and one that begins with its only colon, such as ":8080", which
  // names no address.
  if (colon <= 0)
    return false;
  QString host = text.left(colon);
  bool ok = false;
  const uint number = text.mid(colon + 1).toUInt(&ok);
  if (!ok || number > 65535)
    return false;
  // Without brackets an IPv6 address is refused: in "::1:8080" the last group could be a port or
  // part of the address.
  if (host.startsWith('[') && host.endsWith(']'))
    host = host.mid(1, host.size() - 2);
  else if (host.contains(':'))
    return false;
  // setAddress reads numeric addresses and looks no names up, so this one name is translated by
  // hand, to the IPv4 loopback.
  if (host == QStringLiteral("localhost"))
    host = QStringLiteral("127.0.0.1");
  if (!address.setAddress(host))
    return false;
  port = static_cast<quint16>(number);
  return true;
}

// Starts from the defaults, so nothing from an earlier call remains. After a false return
// `options` may be partly filled and is not to be used.
bool TWebOptionSet::Read(const QCommandLineParser& parser, TWebOptions& options,
                         QString& reason) const {
  options = TWebOptions{};
  // The parser's value() gives the last of several, so a repeated option would silently override
  // the first. Host is left out of the list because it may be repeated.
  for (const QCommandLineOption* single : {&Images, &Web, &PasswordFile, &MaxImageSize}) {
    if (parser.values(*single).size() > 1) {
      reason = QStringLiteral("--%1 is given more than once.").arg(single->names()[0]);
      return false;
    }
  }
  options.Images = parser.value(Images);
  if (parser.isSet(Web)) {
    options.Web = true;
    if (!ParseWebAddress(parser.value(Web), options.Address, options.Port)) {
      reason = QStringLiteral("--web '%1' is not ADDR:PORT, such as 127.0.0.1:8080.")
                   .arg(parser.value(Web));
      return false;
    }
  }
  options.PasswordFile = parser.value(PasswordFile);
  for (const QString& given : parser.values(Host)) {
    QString host = given;
    // The name alone is checked, with any port: "pi.local:8080" would never be the name a
    // request gives, and is said so rather than silently never matched.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
      host = host.mid(1, host.size() - 2);
    // A colon is accepted only within an IPv6 address: "fe80::1" passes, "pi.local:8080" does not.
    // Brackets are taken off first because the name compared with a request's Host has none
    // either.
    if (host.isEmpty() || (host.contains(QLatin1Char(':')) &&
                           QHostAddress(host).protocol() != QAbstractSocket::IPv6Protocol)) {
      reason = QStringLiteral(
                   "--web-host '%1' is not a name: give it without a port, such as "
                   "raspberrypi.local; a request with any port is taken.")
                   .arg(given);
      return false;
    }
    // Lower case, as the Host of a request is lowered before it is looked up.
    options.Hosts << host.toLower();
  }
  if (parser.isSet(MaxImageSize)) {
    bool ok = false;
    options.MaxImageSize = parser.value(MaxImageSize).toLongLong(&ok);
    // Both ends are allowed: 4384 and 17956864 pass, 4383 and 17956865 do not. The size need not
    // be a whole number of tracks.
    if (!ok || options.MaxImageSize < TrackBytes || options.MaxImageSize > LargestImageBytes) {
      reason = QStringLiteral(
                   "--max-image-size '%1' is not a size from one track (%2 bytes) to the "
                   "%3 tracks a drive can serve (%4 bytes).")
                   .arg(parser.value(MaxImageSize))
                   .arg(TrackBytes)
                   .arg(AddressableTracks)
                   .arg(LargestImageBytes);
      return false;
    }
  }
  if (!options.Web && (parser.isSet(PasswordFile) || parser.isSet(Host))) {
    reason = QStringLiteral("--web-password-file and --web-host go with --web ADDR:PORT.");
    return false;
  }
  if (options.Web && !options.Address.isLoopback() && options.PasswordFile.isEmpty()) {
    reason = QStringLiteral(
                 "--web %1 can be reached from other machines, so it needs a password: give "
                 "--web-password-file FILE, or use a loopback address such as 127.0.0.1.")
                 .arg(parser.value(Web));
    return false;
  }
  return true;
}

// The names come without their leading dashes, as "images" and "web-password-file".
QStringList TWebOptionSet::PathOptions() const {
  return {Images.names().first(), PasswordFile.names().first()};
}

}  // namespace vorlane
