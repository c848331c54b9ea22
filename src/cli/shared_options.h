// The options every program of the line shares, help, version and the line speed, and how a
// command line ends: each program adds its own options between and after these and checks them
// itself.
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <optional>

namespace vorlane {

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

  // Parses `arguments`. Run when the program goes on to its own options; otherwise `message`
  // holds the help text, the version line or the parser's complaint.
  TCommandLine Parse(const QStringList& arguments, QString& message);

  // The speed given (the last, when given more than once), or none. False, with `message`
  // saying so, when it is not one of the table's.
  bool Speed(std::optional<int>& bitsPerSecond, QString& message) const;

 private:
  QCommandLineParser& Parser;
  QString Program;
  QCommandLineOption HelpOption;
  QCommandLineOption VersionOption;
  QCommandLineOption SpeedOption;
};

// What `program` does once its command line is read: nothing more (Run), or print `message`
// where it belongs and end with the status given (0 after help or version, 2 after an error).
std::optional<int> FinishCommandLine(const QString& program, TCommandLine outcome,
                                     const QString& message);

}  // namespace vorlane
