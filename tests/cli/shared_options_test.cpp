// The shared options on a parser of their own; the programs' own tests show them in place, with
// the programs' options around them.
#include "shared_options.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <optional>

#include <gtest/gtest.h>

#include "line_speeds.h"
#include "version.h"

namespace vorlane {
namespace {

// What one parse gave back. Speed and SpeedOk keep their defaults unless the outcome is Run, so a
// case that ends in help or an error expects std::nullopt and false.
struct TParsed {
  TCommandLine Outcome;
  QString Message;
  std::optional<int> Speed;
  bool SpeedOk = false;
};

// Builds a new parser for each call, so no option value is carried from one case into the next.
// AddSpeed comes before Parse because an option has to be declared before the parser can recognise
// it.
TParsed Parse(const QStringList& arguments) {
  QCommandLineParser parser;
  TSharedOptions shared(parser, QStringLiteral("vorlane-test"), "Tests the shared options.");
  shared.AddSpeed();
  TParsed parsed;
  parsed.Outcome = shared.Parse(arguments, parsed.Message);
  // The speed is asked for on Run alone. Both calls write to the same Message, so after Help or
  // Error the text that Parse left there stays as it was.
  if (parsed.Outcome == TCommandLine::Run)
    parsed.SpeedOk = shared.Speed(parsed.Speed, parsed.Message);
  return parsed;
}

// Runs each command line through Parse and compares all four results. A speed outside the table is
// still a Run outcome: it is Speed() that turns it down, with SpeedOk false and a message. An
// option that cannot be parsed at all ends earlier, as Error.
TEST(SharedOptions, HelpVersionAndSpeedAsEveryProgramReadsThem) {
  const QString program = QStringLiteral("/long/build/path/vorlane-test");
  struct Case {
    const char* name;
    QStringList arguments;
    TCommandLine outcome;
    bool speedOk;
    std::optional<int> speed;
    QString message;  // the whole message, or empty for none
  };
  // With no "--speed" the result is true with std::nullopt, so a missing speed is told apart from
  // a wrong one. With "--speed 9600 --speed 230400" the result is 230400. When "--help" and
  // "--version" are both given, the outcome is Help but the text is the version line alone.
  const Case cases[] = {
      {"nothing given", {program}, TCommandLine::Run, true, std::nullopt, ""},
      {"a speed of the table", {program, "--speed", "9600"}, TCommandLine::Run, true, 9600, ""},
      {"the last speed counts",
       {program, "--speed", "9600", "--speed", "230400"},
       TCommandLine::Run,
       true,
       230400,
       ""},
      {"a speed not in the table",
       {program, "--speed", "115200"},
       TCommandLine::Run,
       false,
       std::nullopt,
       "Speed '115200' is not one of " + QString::fromStdString(LineSpeedList()) + "."},
      {"a speed that is no number",
       {program, "--speed=fast"},
       TCommandLine::Run,
       false,
       std::nullopt,
       "Speed 'fast' is not one of " + QString::fromStdString(LineSpeedList()) + "."},
      {"version before help",
       {program, "--help", "--version"},
       TCommandLine::Help,
       false,
       std::nullopt,
       "vorlane-test " VORLANE_VERSION "\n"},
      {"an unknown option",
       {program, "--sped", "9600"},
       TCommandLine::Error,
       false,
       std::nullopt,
       "Unknown option 'sped'."},
      {"a speed without its value",
       {program, "--speed"},
       TCommandLine::Error,
       false,
       std::nullopt,
       "Missing value after '--speed'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TParsed parsed = Parse(c.arguments);
    EXPECT_EQ(parsed.Outcome, c.outcome);
    EXPECT_EQ(parsed.SpeedOk, c.speedOk);
    // Compared as optionals: std::nullopt equals only std::nullopt, so a speed reported as 0 would
    // not pass for no speed.
    EXPECT_EQ(parsed.Speed, c.speed);
    EXPECT_EQ(parsed.Message.toStdString(), c.message.toStdString());
  }
}

TEST(SharedOptions, HelpNamesTheProgramNotThePathItWasStartedBy) {
  // The usage line is made from the path this process was started by, as a program's is.
  const QString startedAs = QCoreApplication::arguments().constFirst();
  // The path goes in as the first argument, as it would in a program's own argument list, while
  // the name to show is the one Parse gives TSharedOptions.
  const TParsed parsed = Parse({startedAs, "-h"});
  ASSERT_EQ(parsed.Outcome, TCommandLine::Help);
  const std::string help = parsed.Message.toStdString();
  EXPECT_NE(help.find("Usage: vorlane-test [options]"), std::string::npos) << help;
  EXPECT_EQ(help.find(startedAs.toStdString()), std::string::npos) << help;
  EXPECT_NE(help.find("Tests the shared options."), std::string::npos) << help;
  // The shared options in the order every program's help lists them.
  const auto at = [&](const char* text) { return help.find(text); };
  // find() gives npos, the largest value of its type, for a text that is not there, so a missing
  // text on the left fails the comparison as well.
  EXPECT_LT(at("--help"), at("--version"));
  EXPECT_LT(at("--version"), at("--speed <BPS>"));
  EXPECT_NE(at("Default 403200."), std::string::npos) << help;
}

// Options a program adds of its own, the file knows by their names alone: a value, a repeatable
// value, a flag and a keyed section, none of them known to the configuration's code.
TEST(SharedOptions, AnyOptionAProgramAddsIsAKeyOfItsConfiguration) {
  // Writes a real configuration file, parses it together with a command line, and checks how the
  // two are merged and which line each value is said to come from.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("test.conf");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(
      "images = /srv/library\nweb-host = pi.local\nweb-host = vorlane\nloud = yes\n"
      "max-image-size = 100\n[slots]\nA = one\nB = two\n");
  // Closing writes out what QFile still buffers; Parse opens the file by its path and has to find
  // all of it.
  file.close();

  QCommandLineParser parser;
  TSharedOptions shared(parser, QStringLiteral("vorlane-test"), "Tests the configuration.");
  const QCommandLineOption images("images", "A folder.", "DIR");
  const QCommandLineOption host("web-host", "A name. Repeatable.", "NAME");
  const QCommandLineOption loud("loud", "A flag.");
  const QCommandLineOption size("max-image-size", "A size.", "BYTES");
  const QCommandLineOption slot("slot", "A keyed value. Repeatable.", "K=V");
  for (const QCommandLineOption& option : {images, host, loud, size, slot})
    parser.addOption(option);
  // Ties the section "slots" to the option "slot", so the line "A = one" under it arrives as the
  // option value "A=one".
  shared.AddConfig({{QStringLiteral("slots"), QStringLiteral("slot")}});
  QString message;
  // Two values meet the file's own here: 7 against its 100 for a plain option, and B=three against
  // its B=two for a keyed one.
  ASSERT_EQ(
      shared.Parse({"vorlane-test", "--config", path, "--max-image-size", "7", "--slot", "B=three"},
                   message),
      TCommandLine::Run)
      << message.toStdString();
  EXPECT_EQ(parser.value(images), "/srv/library");
  // A key written twice in the file gives two values, in the order of the file.
  EXPECT_EQ(parser.values(host), (QStringList{"pi.local", "vorlane"}));
  EXPECT_TRUE(parser.isSet(loud));
  // values() would list 100 as well if the file's value had merely been added beside the command
  // line's.
  EXPECT_EQ(parser.values(size), QStringList{"7"}) << "the command line's alone";
  // A keyed option is overridden key by key: B=three displaces B=two, while A=one, which the
  // command line does not mention, is kept from the file.
  EXPECT_EQ(parser.values(slot), (QStringList{"A=one", "B=three"}));
  EXPECT_EQ(shared.ConfigFile(), path);
  EXPECT_EQ(shared.Where("images", "/srv/library"), path + ":1: ");
  EXPECT_EQ(shared.Where("slot", "A=one"), path + ":7: ");
  EXPECT_EQ(shared.Where("slot", "B=three"), "") << "from the command line";
}

}  // namespace
}  // namespace vorlane
