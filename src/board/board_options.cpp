/*
 * Turns the command line of the board tool into a TBoardOptions: the port, speed and timeout, and
 * a function that will run the chosen command. ParseBoardOptions works from the general to the
 * particular: shared options first, then which options go with which command, then the port and
 * speed, and last the command's own arguments. Each command's branch checks its values and stores
 * a lambda in options.Run, to be called later with an open session. The small helpers put their
 * complaint in one local string, which Fail passes on to the caller.
 */
#include "board_options.h"

#include <QCommandLineParser>

#include <optional>
#include <tuple>

#include "bench.h"
#include "board_port.h"
#include "line_speeds.h"
#include "loopback.h"
#include "replay.h"

namespace vorlane {

namespace {

// The ranges and defaults in this text are not tied to the code; a change to a limit below has to
// be made here as well.
const char* const Description = R"(Plays the board's side of the line to a Vorlane drive server.

Commands:
  stat [DRIVE TRACK]               Print the mask of drives with media. With DRIVE and TRACK
                                   the poll says that drive is selected, head loaded, on TRACK.
  read DRIVE TRACK LENGTH [FILE]   Read one track into FILE, or print it as hex.
  write DRIVE TRACK LENGTH FILE    Write the first LENGTH bytes of FILE as one track and print
                                   the status word the server answers.
  dump DRIVE FILE --tracks N --length L
                                   Read tracks 0 to N-1 into FILE.
  restore DRIVE FILE --length L    Write FILE, a whole number of L-byte tracks, to the drive.
  bench [--drive N] [--samples N] [--passes N] [--web URL]
                                   Time STAT, READ and WRIT round trips and whole 77-track
                                   passes against the server, beside a null responder on a
                                   pseudo-terminal and the time on a real line. The drive
                                   (default 0) needs 77 tracks of 4384 bytes; every track is
                                   written back as it was. With --web, the server's own answer
                                   times for the same exchanges beside them.

  loopback                         With the line's transmit and receive joined (a wire, a
                                   loopback plug), send patterns at every speed of the list
                                   (or only at --speed) and report the bytes lost, changed or
                                   added and the round trip at each: a bad cable or adapter
                                   told from a server that does not answer.
  replay FILE [--fast] [--image DRIVE=FILE ...]
                                   Play the board's side of a recorded session (vorlane-headless
                                   --record) and report the first answer that differs from the
                                   recorded one, or that all matched. At the recorded pace, or
                                   with --fast as fast as the answers come. Track data is
                                   compared byte for byte for the drives given as --image with a
                                   copy of the image the recording began with, else by length
                                   and checksum.

DRIVE is 0 to 15, TRACK 0 to 4095, LENGTH 0 to 65535 (the server takes up to 4384).
Every wait ends after --timeout; a missing answer or a bad checksum is reported and the
command ends with status 1. A bad command line ends with status 2.)";

// Takes decimal digits only: "0x10", an empty text or a number too large for an int fails like one
// out of range. Drive 16 is reported as "Drive '16' is outside 0 to 15."
std::optional<int> Number(const QString& text, int low, int high, const QString& what,
                          QString& reason) {
  bool ok = false;
  const int value = text.toInt(&ok);
  if (!ok || value < low || value > high) {
    reason = QStringLiteral("%1 '%2' is outside %3 to %4.").arg(what, text).arg(low).arg(high);
    return std::nullopt;
  }
  return value;
}

}  // namespace

// The options may be used only when the result is Run. Until the port check they are left
// untouched, but a later error leaves them partly filled and without a Run function.
TCommandLine ParseBoardOptions(const QStringList& arguments, TBoardOptions& options,
                               QString& reason) {
  auto Fail = [&](const QString& why) {
    reason = why;
    return TCommandLine::Error;
  };
  QCommandLineParser parser;
  TSharedOptions shared(parser, QStringLiteral("vorlane-board"), Description);
  const QCommandLineOption portOption(
      QStringLiteral("port"),
      QStringLiteral("Serial port name or path (required). A port another program holds, or "
                     "that its server has not yet freed from the program before, is tried "
                     "again for up to %1 ms. tcp:HOST:PORT connects to a server's "
                     "tcp-listen: line instead, to check a network line end to end.")
          .arg(TPortWait{}.LimitMs),
      QStringLiteral("PORT"));
  // The default named here is not applied here: without the option, TimeoutMs keeps what a fresh
  // TBoardOptions holds.
  const QCommandLineOption timeoutOption(
      "timeout", "How long to wait for each answer, in milliseconds. Default 2000.", "MS");
  const QCommandLineOption tracksOption("tracks", "dump: the number of tracks.", "N");
  const QCommandLineOption lengthOption("length", "dump, restore: the track length.", "L");
  // This default and the two after it come from TBenchOptions, whose fields are overwritten only
  // for options that were given.
  const QCommandLineOption driveOption("drive", "bench: the drive to measure. Default 0.", "N");
  const QCommandLineOption samplesOption("samples", "bench: exchanges per kind. Default 200.", "N");
  const QCommandLineOption passesOption("passes", "bench: whole-image passes. Default 3.", "N");
  const QCommandLineOption webOption(
      "web",
      "bench: the server's web page (http://HOST:PORT, or http://:PASSWORD@HOST:PORT), to print "
      "its own answer times beside the round trips.",
      "URL");
  const QCommandLineOption fastOption("fast", "replay: as fast as the answers come.");
  const QCommandLineOption imageOption(
      "image", "replay: what the server holds in DRIVE, as the recording began.", "DRIVE=FILE");
  parser.addOption(portOption);
  shared.AddSpeed();
  // Pointers, because the owners table below refers to the same option objects.
  for (const auto* option : {&timeoutOption, &tracksOption, &lengthOption, &driveOption,
                             &samplesOption, &passesOption, &fastOption, &imageOption, &webOption})
    parser.addOption(*option);
  // This is help text only. The parser does not check how many arguments there are or what they
  // say, so that is done below.
  parser.addPositionalArgument("command",
                               "stat, read, write, dump, restore, bench, loopback or replay.");

  // Has to come before the first isSet, value or positionalArguments, which have nothing to report
  // until the parser has run. An outcome other than Run goes straight back to the caller.
  if (const TCommandLine outcome = shared.Parse(arguments, reason); outcome != TCommandLine::Run)
    return outcome;

  QString error;
  const QStringList args = parser.positionalArguments();
  if (args.isEmpty())
    return Fail(QStringLiteral(
        "Say what to do: stat, read, write, dump, restore, bench, loopback or replay."));
  const QString command = args[0];
  const QStringList rest = args.mid(1);

  // Options that belong to one command are refused with any other, so that a mistyped command
  // line does not do something else quietly.
  const std::pair<const QCommandLineOption*, QStringList> owners[] = {
      {&tracksOption, {"dump"}},  {&lengthOption, {"dump", "restore"}},
      {&driveOption, {"bench"}},  {&samplesOption, {"bench"}},
      {&passesOption, {"bench"}}, {&fastOption, {"replay"}},
      {&imageOption, {"replay"}}, {&webOption, {"bench"}},
  };
  // This runs before the command's name is checked, so "dmp --tracks 5" is told that --tracks does
  // not go with 'dmp'. Options absent from the table, such as --port and --timeout, are accepted
  // with each command.
  for (const auto& [option, commands] : owners)
    if (parser.isSet(*option) && !commands.contains(command))
      return Fail(QStringLiteral("--%1 does not go with '%2'.").arg(option->names()[0], command));

  // Both bounds are inclusive and count what follows the command's name. On false, `error` holds
  // the complaint for Fail.
  auto count = [&](qsizetype low, qsizetype high) {
    if (rest.size() >= low && rest.size() <= high)
      return true;
    error = QStringLiteral("Wrong number of arguments for '%1'.").arg(command);
    return false;
  };
  auto number = [&](const QString& text, int low, int high, const char* what) {
    return Number(text, low, high, QString::fromLatin1(what), error);
  };
  // Tells a missing option from a bad value: "'dump' needs --tracks." in the one case, Number's
  // range message in the other.
  auto required = [&](const QCommandLineOption& option, int low, int high) -> std::optional<int> {
    if (!parser.isSet(option)) {
      error = QStringLiteral("'%1' needs --%2.").arg(command, option.names()[0]);
      return std::nullopt;
    }
    return number(parser.value(option), low, high, qPrintable("--" + option.names()[0]));
  };

  if (!parser.isSet(portOption))
    return Fail(QStringLiteral("Say which line: --port PORT."));
  // Starts from defaults, so nothing from an earlier use of the caller's object remains.
  options = TBoardOptions{};
  options.Port = parser.value(portOption);
  // Kept apart from options.Speed, because loopback has to know whether a speed was given at all.
  // A bad speed writes its complaint to `reason` itself, hence no Fail here.
  std::optional<int> speed;
  if (!shared.Speed(speed, reason))
    return TCommandLine::Error;
  options.Speed = static_cast<unsigned>(speed.value_or(DefaultLineSpeed));
  if (parser.isSet(timeoutOption)) {
    // Up to ten minutes. Zero is refused, so a wait always has some length.
    auto value = number(parser.value(timeoutOption), 1, 600000, "--timeout");
    if (!value)
      return Fail(error);
    options.TimeoutMs = *value;
  }

  // Everything is checked before the line is opened; the command then runs from this.
  std::function<int(TBoardSession&)>& run = options.Run;
  if (command == "stat") {
    // The count alone would let a single argument through, but DRIVE without TRACK means nothing.
    // Both mistakes get the same message, which replaces the one count wrote.
    if (!count(0, 2) || rest.size() == 1)
      return Fail(QStringLiteral("'stat' takes no arguments, or DRIVE and TRACK."));
    std::optional<TSelection> selection;
    if (rest.size() == 2) {
      // The range is wider than for the other commands: up to 255, the number a poll uses for no
      // drive, and tracks up to 65535.
      auto drive = number(rest[0], 0, 255, "Drive");
      // Each number is parsed only if the one before it was good. An empty result travels down the
      // chain, so one test at the end is enough and `error` still describes the first bad
      // argument.
      auto track = drive ? number(rest[1], 0, 65535, "Track") : std::nullopt;
      if (!track)
        return Fail(error);
      selection = TSelection{*drive, *track};
    }
    // Captured by value, as in the other branches: the function is called after this one has
    // returned and its locals are gone.
    run = [selection](TBoardSession& s) { return RunStat(s, selection); };
  } else if (command == "read" || command == "write") {
    const bool isRead = command == "read";
    // FILE may be left out for read, which then prints the track, but write needs it as the source
    // of its bytes.
    if (!(isRead ? count(3, 4) : count(4, 4)))
      return Fail(error);
    auto drive = number(rest[0], 0, 15, "Drive");
    auto track = drive ? number(rest[1], 0, 4095, "Track") : std::nullopt;
    // Any 16-bit length passes here, even above the 4384 the server takes; dump and restore are
    // held to MaxTrackLen.
    auto length = track ? number(rest[2], 0, 65535, "Length") : std::nullopt;
    if (!length)
      return Fail(error);
    const std::string file = rest.size() == 4 ? rest[3].toStdString() : std::string();
    const auto len = static_cast<std::uint16_t>(*length);
    run = [=, d = *drive, t = *track](TBoardSession& s) {
      return isRead ? RunRead(s, d, t, len, file) : RunWrite(s, d, t, len, file);
    };
  } else if (command == "dump" || command == "restore") {
    const bool isDump = command == "dump";
    if (!count(2, 2))
      return Fail(error);
    auto drive = number(rest[0], 0, 15, "Drive");
    if (!drive)
      return Fail(error);
    // The zero stays for restore, which gets its number of tracks from the file's size. It also
    // makes the dereference in the capture below valid for both commands.
    std::optional<int> tracks = 0;
    // The assignment inside the condition is meant: dump must have --tracks, and restore never
    // reaches it. The limit of 4096 tracks makes 4095 the last one, the same as for read and
    // write.
    if (isDump && !(tracks = required(tracksOption, 1, 4096)))
      return Fail(error);
    // At least 1, since restore divides the file into tracks of this length.
    auto length = required(lengthOption, 1, MaxTrackLen);
    if (!length)
      return Fail(error);
    const std::string file = rest[1].toStdString();
    const auto len = static_cast<std::uint16_t>(*length);
    run = [=, d = *drive, n = *tracks](TBoardSession& s) {
      return isDump ? RunDump(s, d, file, n, len) : RunRestore(s, d, file, len);
    };
  } else if (command == "bench") {
    if (!count(0, 0))
      return Fail(error);
    TBenchOptions bench;
    // One loop serves the three numeric options, each with the field it fills and its inclusive
    // range. The lower limit of 1 means that there is at least one sample and one pass to take
    // percentiles from.
    for (auto [option, field, low, high] : {std::tuple{&driveOption, &bench.Drive, 0, 15},
                                            std::tuple{&samplesOption, &bench.Samples, 1, 100000},
                                            std::tuple{&passesOption, &bench.Passes, 1, 1000}}) {
      if (!parser.isSet(*option))
        continue;
      auto value = number(parser.value(*option), low, high, qPrintable("--" + option->names()[0]));
      if (!value)
        return Fail(error);
      *field = *value;
    }
    // Empty when --web was not given, which RunBench takes as no request for the server's own
    // times.
    bench.Web = parser.value(webOption).toStdString();
    run = [bench, speed = options.Speed](TBoardSession& s) { return RunBench(s, speed, bench); };
  } else if (command == "loopback") {
    if (!count(0, 0))
      return Fail(error);
    TLoopbackOptions loop;
    // Tests `speed` and not options.Speed, which already holds the default by now. Without --speed
    // the list in TLoopbackOptions stands.
    if (speed)
      loop.Speeds = {static_cast<unsigned>(*speed)};
    // The descriptor is asked for when the command runs, because no line is open yet while the
    // options are parsed.
    run = [loop](TBoardSession& s) { return RunLoopback(s, s.Client.Descriptor(), loop); };
  } else if (command == "replay") {
    if (!count(1, 1))
      return Fail(error);
    TReplayOptions replay;
    replay.File = rest[0].toStdString();
    replay.Fast = parser.isSet(fastOption);
    for (const QString& given : parser.values(imageOption)) {
      // Splits at the first '=', so a file name may contain more of them: "2=a=b.img" is drive 2
      // with file "a=b.img". An '=' in first place leaves no drive and is refused.
      const qsizetype equals = given.indexOf('=');
      auto drive = equals > 0 ? number(given.left(equals), 0, 15, "--image's drive") : std::nullopt;
      if (!drive || equals + 1 >= given.size())
        return Fail(equals > 0 ? error
                               : QStringLiteral("--image takes DRIVE=FILE, not '%1'.").arg(given));
      replay.Images.emplace_back(*drive, given.mid(equals + 1).toStdString());
    }
    run = [replay](TBoardSession& s) { return RunReplay(s, replay); };
  } else {
    // Reached only after the port and the shared values were accepted, so a missing --port is
    // reported before an unknown command.
    return Fail(QStringLiteral("Unknown command '%1'.").arg(command));
  }
  return TCommandLine::Run;
}

}  // namespace vorlane
