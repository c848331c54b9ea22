#include "settings_store.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "core_support.h"
#include "remembered_drives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

namespace vorlane {
namespace {

// Every test gets an empty configuration folder of its own. QSettings remembers file contents
// by path across objects and only re-reads a file whose size or time changed, so a folder per
// case keeps a file rewritten within the same millisecond from reading stale.
class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override { UseFreshConfigRoot(); }

  void UseFreshConfigRoot() {
    Root = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(Root->isValid());
    SetConfigRoot(Root->path());
  }

  static void SetConfigRoot(const QString& path) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path);
  }

  QString RootPath() const { return Root->path(); }
  // Where the README says the file lives, relative to the configuration folder.
  QString SettingsFile() const { return Root->path() + "/Kestrova/Vorlane_Server.conf"; }

  void WriteRaw(const QByteArray& contents) const { WriteRawAt(SettingsFile(), contents); }

  static void WriteRawAt(const QString& path, const QByteArray& contents) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(contents), contents.size());
  }

  QByteArray ReadRaw() const {
    QFile file(SettingsFile());
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << SettingsFile().toStdString();
    return file.readAll();
  }

  // The non-empty lines of the file, in file order.
  QStringList RawLines() const {
    return QString::fromUtf8(ReadRaw()).split(u'\n', Qt::SkipEmptyParts);
  }

  std::unique_ptr<QTemporaryDir> Root;
};

void ExpectSettings(const TSettings& actual, const QString& comName, int baudIndex, int formTop,
                    int formLeft) {
  EXPECT_EQ(actual.ComName.toStdString(), comName.toStdString());
  EXPECT_EQ(actual.BaudIndex, baudIndex);
  EXPECT_EQ(actual.FormTop, formTop);
  EXPECT_EQ(actual.FormLeft, formLeft);
}

TEST_F(SettingsStore, MissingFileSectionOrValuesGiveDefaults) {
  struct Case {
    const char* what;
    const char* file;                                   // nullptr: no file at all
    const char* path = "Kestrova/Vorlane_Server.conf";  // relative to the configuration folder
  };
  const Case cases[] = {
      {"never ran", nullptr},
      {"empty file", ""},
      {"other section only", "[Other]\nComName=COM9\nBaudIndex=4\nFormTop=1\nFormLeft=2\n"},
      {"values outside any section", "ComName=COM9\nBaudIndex=4\nFormTop=1\nFormLeft=2\n"},
      {"empty section", "[Vorlane_Server]\n"},
      {"unrelated values only", "[Vorlane_Server]\nComPort=COM9\nTop=1\n"},
      // QSettings would fall back to an organisation-wide file; only the user's own one counts.
      {"organisation-wide file only",
       "[Vorlane_Server]\nComName=COM9\nBaudIndex=4\nFormTop=1\nFormLeft=2\n", "Kestrova.conf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseFreshConfigRoot();
    if (c.file != nullptr)
      WriteRawAt(RootPath() + "/" + c.path, c.file);
    ExpectSettings(LoadSettings(), "COM1", 0, 200, 200);
  }
}

TEST_F(SettingsStore, LoadingLeavesAMachineThatNeverRanUntouched) {
  ExpectSettings(LoadSettings(), "COM1", 0, 200, 200);
  EXPECT_TRUE(QDir(RootPath()).isEmpty());
}

TEST_F(SettingsStore, SavedValuesLoadBack) {
  QString reason;
  struct Case {
    QString comName;
    int baudIndex;
    int formTop;
    int formLeft;
  };
  const Case cases[] = {
      {"COM7", 3, -8, -8},  // a window dragged just past the screen's top-left corner
      {"COM32", 6, 0, 1919},         {"/dev/ttyUSB0", 0, 200, 200},
      {"Port = 2; @x", 1, 12, 34},  // characters the INI file has to quote or escape
      {"COM1", 2, INT_MIN, INT_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comName.toStdString());
    ASSERT_TRUE(SaveSettings(c.comName, c.baudIndex, c.formTop, c.formLeft, reason))
        << reason.toStdString();
    ExpectSettings(LoadSettings(), c.comName, c.baudIndex, c.formTop, c.formLeft);
  }
}

TEST_F(SettingsStore, ValuesAreStoredAsPlainText) {
  QString reason;
  ASSERT_TRUE(SaveSettings("COM7", 3, -8, 150, reason)) << reason.toStdString();

  // Plain text with no type marker, so that a value edited by hand or copied from a registry
  // export reads exactly like one the program wrote.
  const QByteArray raw = ReadRaw();
  EXPECT_FALSE(raw.contains("@")) << raw.toStdString();
  QStringList lines = RawLines();
  ASSERT_FALSE(lines.isEmpty()) << raw.toStdString();
  EXPECT_EQ(lines.takeFirst(), "[Vorlane_Server]");
  lines.sort();
  EXPECT_EQ(lines, QStringList({"BaudIndex=3", "ComName=COM7", "FormLeft=150", "FormTop=-8"}))
      << raw.toStdString();
}

TEST_F(SettingsStore, StoredIntegerTextIsReadAsAnInteger) {
  struct Case {
    const char* stored;
    std::optional<int> number;  // nullopt: not a number, so each value keeps its default
  };
  const Case cases[] = {
      {"0x3", 3},               // hexadecimal after "0x"
      {"0X1f", 31},             // either case of prefix and digits
      {"$3", 3},                // "$" marks hexadecimal too
      {"9", 9},                 // out of the speed list, but still the number stored
      {"-8", -8},               // negative decimal as the program writes it
      {"abc", std::nullopt},    // text that is no number
      {"12abc", std::nullopt},  // a number followed by junk is not a number
      {"0x", std::nullopt},     // a prefix alone is not a number
      {"", std::nullopt},       // present but empty
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    UseFreshConfigRoot();
    const QByteArray text(c.stored);
    WriteRaw("[Vorlane_Server]\nBaudIndex=" + text + "\nFormTop=" + text + "\nFormLeft=" + text +
             "\n");
    ExpectSettings(LoadSettings(), "COM1", c.number.value_or(0), c.number.value_or(200),
                   c.number.value_or(200));
  }
}

TEST(ParseStoredInt, ReadsDecimalAndBothHexadecimalForms) {
  constexpr int fallback = 4711;
  struct Case {
    const char* text;
    int expected;
  };
  const Case cases[] = {
      // Decimal, with an optional sign.
      {"0", 0},
      {"9", 9},
      {"00012", 12},
      {"-8", -8},
      {"+8", 8},
      {"-0", 0},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      // "0x" and "0X" only at the very start and only with digits after them.
      {"0x3", 3},
      {"0X3", 3},
      {"0xff", 255},
      {"0x7FFFFFFF", INT_MAX},
      {"0x", fallback},
      {"0X", fallback},
      {"0x-3", fallback},  // no sign after the prefix
      {"-0x3", fallback},  // nor before it: after a sign only decimal or "$" follow
      {"0x80000000", fallback},
      {"0xFFFFFFFF", fallback},  // a magnitude, not a 32-bit pattern, so not -1
      {"0xg", fallback},
      // "$" after an optional sign.
      {"$3", 3},
      {"$1F", 31},
      {"-$3", -3},
      {"+$3", 3},
      {"$-3", fallback},
      {"$", fallback},
      {"-$", fallback},
      {"$7FFFFFFF", INT_MAX},
      {"-$80000000", INT_MIN},
      {"$80000000", fallback},
      {"$x3", fallback},
      // Not numbers at all, or not within int.
      {"", fallback},
      {"-", fallback},
      {"+", fallback},
      {"abc", fallback},
      {"12abc", fallback},
      {"1f", fallback},  // hexadecimal digits without a marker
      {" 3", fallback},
      {"3 ", fallback},
      {"1.5", fallback},
      {"--8", fallback},
      {"2147483648", fallback},
      {"-2147483649", fallback},
      {"99999999999999999999", fallback},
      {"\u0661\u0662", fallback},  // Arabic-Indic digits: digits to Unicode, not to the store
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseStoredInt(QString::fromUtf8(c.text), fallback), c.expected)
        << '"' << c.text << '"';
  }
}

TEST_F(SettingsStore, EmptyPortNameIsNotWritten) {
  QString reason;
  ASSERT_TRUE(SaveSettings("", 2, 10, 20, reason)) << reason.toStdString();
  QStringList lines = RawLines();
  lines.sort();
  EXPECT_EQ(lines, QStringList({"BaudIndex=2", "FormLeft=20", "FormTop=10", "[Vorlane_Server]"}));
  ExpectSettings(LoadSettings(), "COM1", 2, 10, 20);

  // A port stored earlier survives a close with no port chosen.
  ASSERT_TRUE(SaveSettings("COM5", 1, 10, 20, reason)) << reason.toStdString();
  ASSERT_TRUE(SaveSettings("", 4, 30, 40, reason)) << reason.toStdString();
  ExpectSettings(LoadSettings(), "COM5", 4, 30, 40);
}

TEST_F(SettingsStore, NoSpeedLeavesTheStoredIndexAlone) {
  QString reason;
  // An index the speed list does not have makes the window pass no index at close, so the
  // stored text must survive unchanged rather than be reset.
  WriteRaw("[Vorlane_Server]\nComName=COM3\nBaudIndex=9\nFormTop=1\nFormLeft=2\n");
  ExpectSettings(LoadSettings(), "COM3", 9, 1, 2);

  ASSERT_TRUE(SaveSettings("COM4", std::nullopt, 50, -8, reason)) << reason.toStdString();
  QStringList lines = RawLines();
  lines.sort();
  EXPECT_EQ(lines, QStringList({"BaudIndex=9", "ComName=COM4", "FormLeft=-8", "FormTop=50",
                                "[Vorlane_Server]"}));
  ExpectSettings(LoadSettings(), "COM4", 9, 50, -8);
}

TEST_F(SettingsStore, NoSpeedOnAMachineThatNeverRanWritesNoIndex) {
  QString reason;
  ASSERT_TRUE(SaveSettings("COM2", std::nullopt, 5, 6, reason)) << reason.toStdString();
  EXPECT_FALSE(ReadRaw().contains("BaudIndex"));
  ExpectSettings(LoadSettings(), "COM2", 0, 5, 6);
}

// Each case leaves no place for the settings file. Permission bits would not do, since the tests
// run as root, who may write anywhere; a path through a regular file, or a folder where the file
// belongs, stops root as well (ENOTDIR, EISDIR).
TEST_F(SettingsStore, StoreThatCannotBeCreatedReportsTheSection) {
  struct Case {
    const char* what;
    QString configRoot;  // relative to the test's folder
    void (*prepare)(const QString& testRoot);
  };
  const Case cases[] = {
      {"organisation folder is a regular file", "config",
       [](const QString& testRoot) {
         ASSERT_TRUE(QDir().mkpath(testRoot + "/config"));
         QFile file(testRoot + "/config/Kestrova");
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
       }},
      {"configuration folder lies under a regular file", "plain/config",
       [](const QString& testRoot) {
         QFile file(testRoot + "/plain");
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
       }},
      {"settings file is a folder", "config",
       [](const QString& testRoot) {
         ASSERT_TRUE(QDir().mkpath(testRoot + "/config/Kestrova/Vorlane_Server.conf"));
       }},
      // Reading one would wait for a writer that never comes, before the window ever showed.
      {"settings file is a FIFO", "config",
       [](const QString& testRoot) {
         ASSERT_TRUE(QDir().mkpath(testRoot + "/config/Kestrova"));
         ASSERT_EQ(
             ::mkfifo(QFile::encodeName(testRoot + "/config/Kestrova/Vorlane_Server.conf"), 0600),
             0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseFreshConfigRoot();
    c.prepare(RootPath());
    SetConfigRoot(RootPath() + "/" + c.configRoot);

    QString reason;
    EXPECT_FALSE(SaveSettings("COM7", 3, -8, 150, reason));
    EXPECT_EQ(reason, "Failed to create key Vorlane_Server");
    // The next start still comes up, with the defaults.
    ExpectSettings(LoadSettings(), "COM1", 0, 200, 200);
  }
}

// The folder and file can be made, but the values cannot be written into the file (a full disk
// behaves the same). The message names the first value this close tried to write.
TEST_F(SettingsStore, StoreThatRefusesTheValuesReportsTheFirstValue) {
  struct Case {
    QString comName;
    std::optional<int> baudIndex;
    const char* message;
  };
  const Case cases[] = {
      {"COM7", 3, "Failed to set data for 'ComName'"},
      {"", 3, "Failed to set data for 'BaudIndex'"},
      {"", std::nullopt, "Failed to set data for 'FormTop'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    UseFreshConfigRoot();
    const QByteArray before =
        "[Vorlane_Server]\nComName=COM2\nBaudIndex=1\nFormTop=5\nFormLeft=6\n";
    WriteRaw(before);
    QString reason;
    {
      test::TFileSizeLimit limit(8);
      EXPECT_FALSE(SaveSettings(c.comName, c.baudIndex, 300, 400, reason));
    }
    EXPECT_EQ(reason, c.message);
    // The earlier file is still whole, not cut off at the limit. Read raw: QSettings keeps the
    // values it could not write pending in its per-process cache of the file, so loading them
    // back in this process would show what the next start will not see.
    EXPECT_EQ(ReadRaw(), before);
    EXPECT_EQ(QDir(RootPath() + "/Kestrova").entryList(QDir::Files),
              QStringList{"Vorlane_Server.conf"});
  }
}

// Runs `use` on a thread of its own while watching the FIFO at `fifo`. Should `use` open it for
// reading, the FIFO is given an end (its writing side opened and closed again) so that `use`
// returns rather than waiting for ever, and the answer is true.
bool OpensFifo(const QString& fifo, const std::function<void()>& use) {
  auto running = std::async(std::launch::async, use);
  bool opened = false;
  while (running.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    // Opening the writing side without waiting succeeds only while a reader has it open.
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) {
      opened = true;
      ::close(writer);
    }
  }
  running.get();
  return opened;
}

// Opening the section reads the organisation's own file too (Kestrova.conf, beside the section's
// folder), so a FIFO there would stop the window before it showed as one in the section's place
// would. It is never opened: the store is taken as unreadable and unwritable, and the values
// and the drives come back as their defaults.
TEST_F(SettingsStore, AFifoWhereTheOrganisationsFileLiesIsNeverOpened) {
  const QString fifo = RootPath() + "/Kestrova.conf";
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  TSettings settings;
  std::vector<TRememberedDrive> drives;
  QString saveReason, drivesReason;
  bool saved = true, drivesSaved = true;
  EXPECT_FALSE(OpensFifo(
      fifo, [&] { settings = LoadSettings(); }));
  EXPECT_FALSE(OpensFifo(
      fifo, [&] { drives = LoadRememberedDrives(2); }));
  EXPECT_FALSE(OpensFifo(
      fifo, [&] { saved = SaveSettings("COM7", 3, -8, 150, saveReason); }));
  EXPECT_FALSE(OpensFifo(fifo, [&] {
    drivesSaved = SaveRememberedDrives({{"/a.dsk", true}}, drivesReason);
  }));
  ExpectSettings(settings, "COM1", 0, 200, 200);
  EXPECT_EQ(drives, std::vector<TRememberedDrive>(2));
  EXPECT_FALSE(saved);
  EXPECT_EQ(saveReason.toStdString(), "Failed to create key Vorlane_Server");
  EXPECT_FALSE(drivesSaved);
  EXPECT_EQ(drivesReason.toStdString(), "Failed to create key Vorlane_Server");
  EXPECT_FALSE(QFileInfo::exists(SettingsFile()));
}

}  // namespace
}  // namespace vorlane
