// The options every program of the line shares, help, version and the line speed, and how a
// command line ends: each program adds its own options between and after these and checks them
// itself.
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vorlane {

// A section of the configuration file whose lines `KEY = VALUE` stand for `--OPTION KEY=VALUE`,
// as [drives] for --drive N=PATH.
struct TKeyedSection {
  QString Name;
  QString Option;
  // Each VALUE is a path, taken from the configuration file's folder when relative.
  bool Paths = false;
};

// Run with what the command line says; print the help or version text and end well; or print
// what is wrong and end with a usage error.
enum class TCommandLine { Run, Help, Error };

class TSharedOptions {
 public:
  // Describes the program on `parser` and adds -h/--help and --version, the first options its
  // help lists. `program` names it in its version line and its usage line.
  TSharedOptions(QCommandLineParser& parser, const QString& program, const char* description);

  // Adds --speed BPS, listed in the help where it is added.
  void AddSpeed();

  // Adds --config FILE: every long option of the program may be set in FILE as `name = value`
  // (`name = true` or a bare `name` for one that takes no value), each keyed section's lines
  // stand for its option, and the command line wins over the file. An option given on the command
  // line replaces the file's values of it, and of the options in its group of `alternatives`
  // (--port and --virtual, say); a keyed section's line is replaced only by a value with the same
  // key. Call after adding every option, so that each is known to the file without more code.
  // A relative path in the file, the value of one of `pathOptions` or of a keyed section that
  // holds paths, is taken from the file's folder, not the current one: the same file means the
  // same files whoever reads it and from wherever (a service starts in /).
  void AddConfig(std::vector<TKeyedSection> sections, std::vector<QStringList> alternatives = {},
                 QStringList pathOptions = {});

  // Parses `arguments`, the configuration file's first when --config names one. Run when the
  // program goes on to its own options; otherwise `reason` holds the help text, the version line
  // or what is wrong (with the file and line for a bad key or value in the file).
  TCommandLine Parse(const QStringList& arguments, QString& reason);

  // The configuration file given with --config, or empty.
  const QString& ConfigFile() const { return ConfigPath; }
  // "FILE:LINE: " when this value of `option` came from the configuration file, for a program's
  // own checks to say where a bad value is; empty when the command line gave it.
  QString Where(const QString& option, const QString& value) const;

  // The speed given (the last, when given more than once), or none. False, with `reason`
  // saying so, when it is not one of the table's.
  bool Speed(std::optional<int>& bitsPerSecond, QString& reason) const;

 private:
  QCommandLineParser& Parser;
  QString Program;
  QCommandLineOption HelpOption;
  QCommandLineOption VersionOption;
  QCommandLineOption SpeedOption;
  QCommandLineOption ConfigOption;
  bool HasConfig = false;
  std::vector<TKeyedSection> Sections;
  std::vector<QStringList> Alternatives;
  QStringList PathOptions;
  // `path` from the file, as it means there.
  QString FromConfigFolder(const QString& path) const;
  // The file's `value` of `option` as the program is to get it.
  QString ValueFromFile(const QString& option, const QString& value) const;

  enum class TKind { Unknown, Flag, Value };
  TKind KindOf(const QString& name);
  // The configuration file's lines as arguments, leaving out what the command line just parsed
  // replaces.
  bool ConfigArguments(QStringList& fromFile, QString& reason);

  struct TOrigin {
    QString Option, Value, Where;
  };
  QString ConfigPath;
  std::vector<TOrigin> Origins;
};

// What `program` does once its command line is read: nothing more (Run), or print `message`
// where it belongs and end with the status given (0 after help or version, 2 after an error).
std::optional<int> FinishCommandLine(const QString& program, TCommandLine outcome,
                                     const QString& message);

}  // namespace vorlane
