#include "shared_options.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cstdio>
#include <map>

#include "config_file.h"

#include "line_speeds.h"
#include "version.h"

namespace vorlane {

namespace {

QString SpeedList() {
  return QString::fromStdString(LineSpeedList());
}

// A keyed section's key as the program reads it: drive "01" is drive "1".
QString NormalKey(const QString& key) {
  bool number = false;
  // Text that is no integer is only trimmed, so such keys compare as written.
  const int value = key.trimmed().toInt(&number);
  return number ? QString::number(value) : key.trimmed();
}

bool IsTrue(const QString& value) {
  return QStringList{"true", "yes", "on", "1"}.contains(value.toLower());
}

// Not the opposite of IsTrue: a word such as "maybe" fails both, which is how ConfigArguments
// finds a bad flag value.
bool IsFalse(const QString& value) {
  return QStringList{"false", "no", "off", "0"}.contains(value.toLower());
}

}  // namespace

TSharedOptions::TSharedOptions(QCommandLineParser& parser, const QString& program,
                               const char* description)
    : Parser(parser),
      Program(program),
      HelpOption(QStringList{"h", "help"}, "Show this help and exit."),
      VersionOption("version", "Show the version and exit."),
      SpeedOption("speed",
                  QStringLiteral("Line speed in bits per second: one of %1. Default %2.")
                      .arg(SpeedList())
                      .arg(DefaultLineSpeed),
                  "BPS"),
      ConfigOption("config",
                   "Read the options from FILE first: one long option a line, name = value, "
                   "and [drives] with N = PATH lines; a relative path in FILE is taken from "
                   "FILE's folder. The command line wins over the file.",
                   "FILE") {
  Parser.setApplicationDescription(QString::fromUtf8(description));
  Parser.addOption(HelpOption);
  Parser.addOption(VersionOption);
}

void TSharedOptions::AddSpeed() {
  Parser.addOption(SpeedOption);
}

void TSharedOptions::AddConfig(std::vector<TKeyedSection> sections,
                               std::vector<QStringList> alternatives, QStringList pathOptions) {
  Parser.addOption(ConfigOption);
  HasConfig = true;
  Sections = std::move(sections);
  Alternatives = std::move(alternatives);
  PathOptions = std::move(pathOptions);
}

QString TSharedOptions::FromConfigFolder(const QString& path) const {
  if (path.isEmpty() || QDir::isAbsolutePath(path))
    return path;
  QString relative = path;
  while (relative.startsWith(QLatin1String("./")))
    relative = relative.mid(2);
  return QFileInfo(ConfigPath).absolutePath() + QLatin1Char('/') + relative;
}

// Asks the parser itself, so that an option added to the program is known to the file at once.
TSharedOptions::TKind TSharedOptions::KindOf(const QString& name) {
  // One-letter names are turned away, so the file takes long names only.
  if (name.size() < 2 || name.startsWith(QLatin1Char('-')))
    return TKind::Unknown;
  const QString program = QStringLiteral("program");
  // A flag parses bare, while an option that takes a value fails without one and passes the second
  // probe. Each probe overwrites the parser's results, so whatever is needed from the command line
  // must be read before.
  if (Parser.parse({program, QStringLiteral("--") + name}))
    return TKind::Flag;
  if (Parser.parse({program, QStringLiteral("--%1=x").arg(name)}))
    return TKind::Value;
  return TKind::Unknown;
}

bool TSharedOptions::ConfigArguments(QStringList& fromFile, QString& reason) {
  // What the command line gives, read before the parser is asked about the file's keys.
  QSet<QString> given;
  for (const QString& name : Parser.optionNames())
    given.insert(name);
  for (const QStringList& group : Alternatives) {
    if (std::any_of(group.begin(), group.end(),
                    [&](const QString& name) { return given.contains(name); }))
      for (const QString& name : group)
        given.insert(name);
  }
  std::map<QString, QSet<QString>> givenKeys;
  for (const TKeyedSection& section : Sections)
    for (const QString& value : Parser.values(section.Option))
      givenKeys[section.Option].insert(NormalKey(value.left(value.indexOf(QLatin1Char('=')))));

  std::vector<TConfigEntry> entries;
  if (!ReadConfigFile(ConfigPath, entries, reason))
    return false;
  for (const TConfigEntry& entry : entries) {
    const QString where = QStringLiteral("%1:%2: ").arg(ConfigPath).arg(entry.Line);
    auto fail = [&](const QString& what) {
      reason = where + what;
      return false;
    };
    if (!entry.Section.isEmpty()) {
      const auto section =
          std::find_if(Sections.begin(), Sections.end(),
                       [&](const TKeyedSection& known) { return known.Name == entry.Section; });
      if (section == Sections.end())
        return fail(QStringLiteral("unknown section [%1]").arg(entry.Section));
      // An option written below the section line belongs to the section there, where it is no
      // key; say where it goes rather than that it is no drive.
      if (KindOf(entry.Key) != TKind::Unknown)
        return fail(QStringLiteral("'%1' is an option: options go above the [%2] section")
                        .arg(entry.Key, entry.Section));
      if (!entry.HasValue || entry.Value.isEmpty())
        return fail(
            QStringLiteral("'%1' in [%2] needs a value: %1 = VALUE").arg(entry.Key, entry.Section));
      if (givenKeys[section->Option].contains(NormalKey(entry.Key)))
        continue;
      const QString value = entry.Key + QLatin1Char('=') +
                            (section->Paths ? FromConfigFolder(entry.Value) : entry.Value);
      fromFile << QStringLiteral("--%1=%2").arg(section->Option, value);
      Origins.push_back({section->Option, value, where});
      continue;
    }
    if (entry.Key == ConfigOption.names().first())
      return fail(QStringLiteral("a configuration file cannot name another"));
    const TKind kind = entry.Key == QLatin1String("help") || entry.Key == QLatin1String("version")
                           ? TKind::Unknown
                           : KindOf(entry.Key);
    switch (kind) {
      case TKind::Unknown:
        return fail(QStringLiteral("unknown key '%1'").arg(entry.Key));
      case TKind::Flag:
        if (entry.HasValue && !IsTrue(entry.Value) && !IsFalse(entry.Value))
          return fail(
              QStringLiteral("'%1' is true or false, not '%2'").arg(entry.Key, entry.Value));
        if (!given.contains(entry.Key) && (!entry.HasValue || IsTrue(entry.Value))) {
          fromFile << QStringLiteral("--") + entry.Key;
          Origins.push_back({entry.Key, QString(), where});
        }
        break;
      case TKind::Value:
        if (!entry.HasValue || entry.Value.isEmpty())
          return fail(QStringLiteral("'%1' needs a value: %1 = VALUE").arg(entry.Key));
        if (!given.contains(entry.Key)) {
          const QString value = ValueFromFile(entry.Key, entry.Value);
          fromFile << QStringLiteral("--%1=%2").arg(entry.Key, value);
          Origins.push_back({entry.Key, value, where});
        }
        break;
    }
  }
  return true;
}

QString TSharedOptions::ValueFromFile(const QString& option, const QString& value) const {
  if (PathOptions.contains(option))
    return FromConfigFolder(value);
  // A keyed section's option written as a key of its own: `drive = 0=PATH`.
  for (const TKeyedSection& section : Sections) {
    const qsizetype equals = value.indexOf(QLatin1Char('='));
    if (section.Option == option && section.Paths && equals > 0)
      return value.left(equals + 1) + FromConfigFolder(value.mid(equals + 1));
  }
  return value;
}

QString TSharedOptions::Where(const QString& option, const QString& value) const {
  // Searched from the end, so a pair that occurs twice is reported at its later line. A value from
  // the command line has no origin and gives an empty string, which callers can put in front of a
  // message as it is.
  for (auto origin = Origins.rbegin(); origin != Origins.rend(); ++origin)
    if (origin->Option == option && origin->Value == value)
      return origin->Where;
  return QString();
}

TCommandLine TSharedOptions::Parse(const QStringList& arguments, QString& reason) {
  // Cleared so that a repeated Parse does not blame lines of an earlier file.
  ConfigPath.clear();
  Origins.clear();
  if (!Parser.parse(arguments)) {
    reason = Parser.errorText();
    return TCommandLine::Error;
  }
  // The version text is returned as Help too, since both are printed and end the program with
  // success.
  if (Parser.isSet(VersionOption)) {
    reason = Program + QStringLiteral(" " VORLANE_VERSION "\n");
    return TCommandLine::Help;
  }
  if (Parser.isSet(HelpOption)) {
    // The usage line names the program as it was started, often a long build path.
    reason = Parser.helpText();
    if (!arguments.isEmpty())
      reason.replace(arguments.first(), Program);
    return TCommandLine::Help;
  }
  // HasConfig comes first so that the parser is not asked about an option it was never given.
  if (!HasConfig || !Parser.isSet(ConfigOption))
    return TCommandLine::Run;
  ConfigPath = Parser.value(ConfigOption);
  QStringList fromFile;
  if (!ConfigArguments(fromFile, reason))
    return TCommandLine::Error;
  // The file's arguments first: where an option is read once, the last value is the one used.
  QStringList merged{arguments.value(0)};
  merged << fromFile << arguments.mid(1);
  // Needed even if the file added nothing, because the probes in KindOf may have replaced the
  // results of the first parse.
  if (!Parser.parse(merged)) {
    reason = Parser.errorText();
    return TCommandLine::Error;
  }
  return TCommandLine::Run;
}

bool TSharedOptions::Speed(std::optional<int>& bitsPerSecond, QString& reason) const {
  // An absent option leaves this empty and still returns true, so the caller can tell it from a
  // chosen speed.
  bitsPerSecond.reset();
  if (!Parser.isSet(SpeedOption))
    return true;
  const QString text = Parser.value(SpeedOption);
  bool ok = false;
  const int speed = text.toInt(&ok);
  if (!ok || !IsLineSpeed(speed)) {
    reason = Where(SpeedOption.names().first(), text) +
             QStringLiteral("Speed '%1' is not one of %2.").arg(text, SpeedList());
    return false;
  }
  bitsPerSecond = speed;
  return true;
}

// A value is the status to exit with: 0 after help on standard output, 2 after an error on
// standard error. An empty result means the program should go on.
std::optional<int> FinishCommandLine(const QString& program, TCommandLine outcome,
                                     const QString& message) {
  switch (outcome) {
    case TCommandLine::Help:
      std::fputs(qPrintable(message), stdout);
      return 0;
    case TCommandLine::Error:
      std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", qPrintable(program), qPrintable(message),
                   qPrintable(program));
      return 2;
    case TCommandLine::Run:
      break;
  }
  return std::nullopt;
}

}  // namespace vorlane
