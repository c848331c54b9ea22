#include "shared_options.h"

#include <cstdio>

#include "line_speeds.h"
#include "version.h"

namespace vorlane {

namespace {

QString SpeedList() {
  return QString::fromStdString(LineSpeedList());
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
                  "BPS") {
  Parser.setApplicationDescription(QString::fromUtf8(description));
  Parser.addOption(HelpOption);
  Parser.addOption(VersionOption);
}

void TSharedOptions::AddSpeed() {
  Parser.addOption(SpeedOption);
}

TCommandLine TSharedOptions::Parse(const QStringList& arguments, QString& message) {
  if (!Parser.parse(arguments)) {
    message = Parser.errorText();
    return TCommandLine::Error;
  }
  if (Parser.isSet(VersionOption)) {
    message = Program + QStringLiteral(" " VORLANE_VERSION "\n");
    return TCommandLine::Help;
  }
  if (Parser.isSet(HelpOption)) {
    // The usage line names the program as it was started, often a long build path.
    message = Parser.helpText();
    if (!arguments.isEmpty())
      message.replace(arguments.first(), Program);
    return TCommandLine::Help;
  }
  return TCommandLine::Run;
}

bool TSharedOptions::Speed(std::optional<int>& bitsPerSecond, QString& message) const {
  bitsPerSecond.reset();
  if (!Parser.isSet(SpeedOption))
    return true;
  const QString text = Parser.value(SpeedOption);
  bool ok = false;
  const int speed = text.toInt(&ok);
  if (!ok || !IsLineSpeed(speed)) {
    message = QStringLiteral("Speed '%1' is not one of %2.").arg(text, SpeedList());
    return false;
  }
  bitsPerSecond = speed;
  return true;
}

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
