// The web side's options of vorlane-headless, added to its command line in one block.
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QHostAddress>
#include <QString>
#include <QStringList>

#include "frame.h"
#include "image_size_note.h"

namespace vorlane {

// One track as the board reads and writes it.
inline constexpr qint64 TrackBytes = MaxTrackLen;
// The largest image a drive can serve: the tracks a request can address, each whole. Larger is
// never useful and only lets one upload or download hold the server's memory and disk.
inline constexpr qint64 LargestImageBytes = AddressableTracks * TrackBytes;

struct TWebOptions {
  QString Images;  // --images DIR; empty: no library
  bool Web = false;
  QHostAddress Address;  // --web ADDR:PORT
  quint16 Port = 0;
  QString PasswordFile;  // --web-password-file FILE
  QStringList Hosts;     // --web-host NAME, in lower case
  qint64 MaxImageSize = 2048 * TrackBytes;
};

class TWebOptionSet {
 public:
  explicit TWebOptionSet(QCommandLineParser& parser);
  // After the parser has run. False, with what is wrong in `reason`, when a value is wrong.
  bool Read(const QCommandLineParser& parser, TWebOptions& options, QString& reason) const;
  // The options whose value is a path: --images and --web-password-file.
  QStringList PathOptions() const;

 private:
  QCommandLineOption Images, Web, PasswordFile, Host, MaxImageSize;
};

// Reads "127.0.0.1:8080", "[::1]:8080" or "localhost:8080". False when it is none of these.
bool ParseWebAddress(const QString& text, QHostAddress& address, quint16& port);

}  // namespace vorlane
