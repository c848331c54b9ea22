/*
 * Turns the command line, and the configuration file it may name, into the options the server runs
 * with, or into one line saying what is wrong. The options are declared on one parser, which the
 * helpers for the shared and the web options also work on, then parsed, then checked one after
 * another, the first fault ending the work. Declaring has to be finished before the parse, and the
 * drives have to be read before the write protection, which may name only drives already seen.
 * Nothing is opened here but what the helpers read: ports and images are checked for form alone.
 */
#include "headless_options.h"

#include <QCommandLineParser>

#include <optional>
#include <set>

#include "frame.h"
#include "line_speeds.h"
#include "network_line_name.h"

namespace vorlane {

namespace {

// A raw string, so the line breaks reach the help as they are typed. Its figures are typed by hand
// and must be kept in step with the code: 0 to 15 with DriveCount, and the blank image's size with
// 77 tracks of 4384 bytes, 77 x 4384 = 337568.
const char* const Description =
    R"(Serves the drives of a Vorlane board from disk-image files, without a window.

The board's serial line is --port, a device name such as ttyUSB0 (opened as /dev/ttyUSB0) or a
full path such as /dev/serial/by-id/usb-FTDI_...; or --virtual, which makes a pseudo-terminal
and prints its path for an emulator (or vorlane-board) to open instead of a real port.

--port may also name a line over the network: tcp-listen:127.0.0.1:PORT listens for an emulator
whose serial port is a TCP socket (one client at a time, of this user's programs unless
--line-any-user; an address other than a loopback one only with --line-bind-any, as the board's
protocol has no password); tcp:HOST:PORT connects to a
serial server's raw TCP port (ser2net in raw mode), rfc2217:HOST:PORT to one that speaks RFC 2217
and takes the speed and line format from this program. Either is connected again about once a
second after a loss.

Each --drive N=PATH mounts an existing image file in drive N, 0 to 15; give it once per drive.
Images are opened for reading and writing and never created; make a blank 77-track image with
truncate -s 337568 FILE. --write-protect N serves drive N read-only.

The start line names the port, the speed and the drives. On a terminal one line per mounted
drive then shows the board's last track and head state and the reads, writes and errors so far.
A port that is not there at the start is waited for, and one that goes away while serving (an
adapter pulled out) is opened again by its name, about once a second, with every image still
mounted; the start line says what is awaited, and "lost" and "back" are said in one line each.
Give a USB adapter by its /dev/serial/by-id/... name to find it in whichever socket it returns.
With --web ADDR:PORT a web page shows every drive live and mounts, unmounts, creates, uploads,
downloads and deletes images of the library --images DIR; its JSON API is under /api. A loopback
address needs no password; any other needs --web-password-file.
SIGINT (Ctrl+C) or SIGTERM lets a track write under way finish, closes every image and the port
and ends with status 0.

--config FILE holds any of the options below as name = value lines (port = ttyUSB0,
speed = 460800, sync = true), and the drives in a [drives] section of N = PATH lines; an option on the
command line wins over the file's. A relative path in the file (a drive's image, images,
web-password-file) is taken from the file's folder, so the same file serves the same images
whoever starts it and from wherever; one on the command line from the current folder. With
--config, SIGHUP (systemctl reload) reads the file again and applies what changed: drives
mounted, unmounted or swapped, each once a track write under way has had its answer, and a
changed port or speed opened. Without --config, SIGHUP ends the server as SIGTERM does.

With --config, what the page mounts and unmounts is remembered in a state file of that
configuration's own and comes back at the next start, on top of the configuration, and the
start line says which drives came back so: in $STATE_DIRECTORY when systemd sets it, else beside
the --config file. --forget drops it. Without --config it lasts until the server ends.)";

}  // namespace

TCommandLine ParseHeadlessOptions(const QStringList& arguments, THeadlessOptions& options,
                                  QString& reason) {
  QCommandLineParser parser;
  TSharedOptions shared(parser, QStringLiteral("vorlane-headless"), Description);
  // The third argument, a name for the value, is what makes an option take one; options without
  // it, such as --virtual, are plain switches read with isSet.
  const QCommandLineOption portOption(
      "port",
      "Serial port name or path; or auto, the one USB serial adapter plugged in (under "
      "/dev/serial/by-id/), waited for while there is none and refused while there are several.",
      "PORT");
  const QCommandLineOption driveOption(
      "drive", "Mount the image file PATH in drive N (0 to 15). Repeatable.", "N=PATH");
  const QCommandLineOption virtualOption(
      "virtual", "Make a pseudo-terminal instead of opening a port, and print its path.");
  parser.addOption(portOption);
  shared.AddSpeed();
  parser.addOption(driveOption);
  parser.addOption(virtualOption);
  const QCommandLineOption bindAnyOption(
      "line-bind-any",
      "Let a tcp-listen: port listen on an address other than a loopback one, so that another "
      "machine may be the board. The board's protocol has no password: anyone who reaches the "
      "port can read and write every image served.");
  parser.addOption(bindAnyOption);
  const QCommandLineOption anyUserOption(
      "line-any-user",
      "Let a tcp-listen: port on a loopback address serve the programs of every user of this "
      "machine, not only those of the user this server runs as. Whoever is served can read and "
      "write every image served.");
  parser.addOption(anyUserOption);
  const QCommandLineOption syncOption(
      "sync",
      "Put each written track on the disk before telling the board it was written. Without it, "
      "written tracks go to the disk once the line has been quiet for a second, and always at "
      "Unload and exit.");
  parser.addOption(syncOption);
  const QCommandLineOption protectOption(
      "write-protect",
      "Serve drive N read-only: every WRIT to it is refused (status 1) and its image is opened "
      "for reading only, so a file without write permission can be served. Repeatable.",
      "N");
  parser.addOption(protectOption);
  const QCommandLineOption traceOption(
      "trace",
      "Print one line per exchange with the board: the time, the command, drive, track and "
      "length, and the answer, or why there was none.");
  parser.addOption(traceOption);
  const QCommandLineOption forgetOption(
      "forget",
      "Drop what the page mounted and unmounted, remembered for the --config file, and serve the "
      "configuration as it stands.");
  parser.addOption(forgetOption);
  const TWebOptionSet webOptions(parser);
  // The names are asked of the options themselves, so that renaming an option above carries
  // through to what the configuration file is matched against. --port and --virtual, which exclude
  // each other below, go in as one group.
  shared.AddConfig({{QStringLiteral("drives"), driveOption.names().first(), true}},
                   {{portOption.names().first(), virtualOption.names().first()}},
                   webOptions.PathOptions());

  // Help and errors alike go back from here with `reason` as the parse left it and the caller's
  // `options` still untouched.
  if (const TCommandLine outcome = shared.Parse(arguments, reason); outcome != TCommandLine::Run)
    return outcome;
  // The server takes no bare words, and refusing them catches a slip such as --drive 1 = a.img,
  // where the shell makes "1" the drive's value and leaves "=" and "a.img" over.
  if (!parser.positionalArguments().isEmpty()) {
    reason = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments()[0]);
    return TCommandLine::Error;
  }

  // Clears whatever the caller's struct held before. From here on it is filled in place, so after
  // an Error it may be half set, and only Run makes it fit to use.
  options = THeadlessOptions{};
  options.Config = shared.ConfigFile();
  options.Virtual = parser.isSet(virtualOption);
  options.LineBindAny = parser.isSet(bindAnyOption);
  options.LineAnyUser = parser.isSet(anyUserOption);
  options.Sync = parser.isSet(syncOption);
  // Asked before value() is used, which would quietly take the last of several ports.
  if (parser.values(portOption).size() > 1) {
    reason = shared.Where(portOption.names().first(), parser.values(portOption).last()) +
             QStringLiteral("--port is given more than once.");
    return TCommandLine::Error;
  }
  options.Port = parser.value(portOption);
  // Tests whether --port was given, not whether it holds a name, so an empty --port beside
  // --virtual is refused as well.
  if (options.Virtual && parser.isSet(portOption)) {
    reason = shared.Where(virtualOption.names().first(), QString()) +
             QStringLiteral("--port and --virtual exclude each other.");
    return TCommandLine::Error;
  }
  // Catches both a missing --port and one with an empty value, as value() gives an empty string
  // for either.
  if (!options.Virtual && options.Port.isEmpty()) {
    reason = QStringLiteral("Say where the board is: --port PORT, or --virtual.");
    return TCommandLine::Error;
  }
  // Only the form of a network line is checked and the parsed result is dropped, so a bad address
  // is reported at once instead of when the line is opened. A device name passes unchecked, since
  // a port that is not there yet is waited for.
  if (const std::string name = options.Port.toStdString(); IsNetworkLineName(name)) {
    std::string why;
    if (!ParseNetworkLine(name, why)) {
      reason = shared.Where(portOption.names().first(), options.Port) +
               QStringLiteral("--port %1.").arg(QString::fromStdString(why));
      return TCommandLine::Error;
    }
  }

  // Stays empty when no speed is given, which is how the default is told apart from a speed that
  // was named.
  std::optional<int> speed;
  if (!shared.Speed(speed, reason))
    return TCommandLine::Error;
  options.Speed = speed.value_or(DefaultLineSpeed);

  // Filled by the loop over the drives and then asked by the one over the write protection.
  std::set<int> seen;
  for (const QString& value : parser.values(driveOption)) {
    const QString where = shared.Where(driveOption.names().first(), value);
    const qsizetype equals = value.indexOf('=');
    // The first "=" divides the value, so a path may hold more of them: 1=/img/a=b gives drive 1
    // and /img/a=b. Refused together are a value with no "=" (-1), with nothing before it (0) and
    // with nothing after it.
    if (equals <= 0 || equals == value.size() - 1) {
      reason = where + QStringLiteral("--drive '%1' is not N=PATH.").arg(value);
      return TCommandLine::Error;
    }
    bool ok = false;
    const int drive = value.left(equals).toInt(&ok);
    // `ok` has to be asked as well as the range, because toInt gives 0 for text that is no number,
    // which would pass for drive 0.
    if (!ok || drive < 0 || drive >= DriveCount) {
      reason = where + QStringLiteral("Drive '%1' is outside 0 to 15.").arg(value.left(equals));
      return TCommandLine::Error;
    }
    // Compares numbers and not their spelling, so 1=a.img and 01=b.img clash instead of the later
    // one winning.
    if (!seen.insert(drive).second) {
      reason = where + QStringLiteral("Drive %1 is given more than once.").arg(drive);
      return TCommandLine::Error;
    }
    options.Drives.emplace_back(drive, value.mid(equals + 1));
  }
  // Runs once every --drive has been read, so --write-protect 2 may stand before --drive 2=PATH on
  // the command line.
  for (const QString& value : parser.values(protectOption)) {
    const QString where = shared.Where(protectOption.names().first(), value);
    bool ok = false;
    const int drive = value.toInt(&ok);
    if (!ok || drive < 0 || drive >= DriveCount) {
      reason = where + QStringLiteral("Drive '%1' is outside 0 to 15.").arg(value);
      return TCommandLine::Error;
    }
    if (!seen.contains(drive)) {
      // One arg fills both places, as it replaces every occurrence of the lowest-numbered marker:
      // for drive 3 both read 3.
      reason =
          where +
          QStringLiteral("--write-protect %1 names a drive without --drive %1=PATH.").arg(drive);
      return TCommandLine::Error;
    }
    // A set, so naming a drive twice here does no harm, unlike with --drive.
    options.WriteProtected.insert(drive);
  }
  options.Trace = parser.isSet(traceOption);
  options.Forget = parser.isSet(forgetOption);
  if (options.Forget && options.Config.isEmpty()) {
    reason = QStringLiteral(
        "--forget drops what was remembered for a configuration file: give --config FILE. "
        "Without one nothing is remembered.");
    return TCommandLine::Error;
  }
  // The last step that can fail: Run below means that every check has passed.
  if (!webOptions.Read(parser, options.Web, reason))
    return TCommandLine::Error;
  return TCommandLine::Run;
}

}  // namespace vorlane
