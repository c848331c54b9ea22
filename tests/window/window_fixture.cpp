#include "window_fixture.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include "lamp.h"
#include "line_speeds.h"
#include "settings_store.h"

namespace vorlane::test {

std::optional<QString> TScriptedDialogs::OpenFile(QWidget*, const TOpenRequest& request) {
  Requests.push_back(request);
  if (WhileOpen) {
    WhileOpen();
  }
  if (Answers.empty()) {
    return std::nullopt;
  }
  std::optional<QString> answer = Answers.front();
  Answers.pop_front();
  return answer;
}

void TScriptedDialogs::ShowMessage(QWidget*, const TMessage& message) {
  Messages.push_back(message);
  if (WhileOpen) {
    WhileOpen();
  }
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) {
      return false;
    }
    QTest::qWait(2);
  }
  return true;
}

void WindowTest::Settle() {
  for (int tick = 0; tick < 30; ++tick) {
    Time.Advance(PollIntervalMs);
    if (Form) {
      Form->Tick();
    }
    QCoreApplication::processEvents();
  }
}

bool WindowTest::PassUntil(const std::function<bool()>& done, int limitMs) {
  for (int passed = 0; !done(); passed += PollIntervalMs) {
    if (passed > limitMs) {
      return false;
    }
    Time.Advance(PollIntervalMs);
    if (Form) {
      Form->Tick();
    }
    // The board's thread and the line may need a moment of real time as well.
    QTest::qWait(1);
  }
  return true;
}

void WindowTest::SetUp() {
  UseFreshConfigRoot();
}

void WindowTest::TearDown() {
  // Destroyed, not closed: closing would write settings, which only the close tests want.
  Form.reset();
}

void WindowTest::UseFreshConfigRoot() {
  ConfigRoot = std::make_unique<QTemporaryDir>();
  ASSERT_TRUE(ConfigRoot->isValid());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, ConfigRoot->path());
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, ConfigRoot->path());
}

void WindowTest::StoreSettings(const QString& comName, std::optional<int> baudIndex, int top,
                               int left) {
  ASSERT_EQ(SaveSettings(comName, baudIndex, top, left), std::nullopt);
}

TMainForm& WindowTest::Open(IFormDialogs* dialogs) {
  TServerParts parts;
  parts.Timing.Clock = Time.Clock();
  parts.Opener = OpenSerialPort;
  parts.PortCandidates = PortCandidates;
  Form = std::make_unique<TMainForm>(dialogs ? *dialogs : Dialogs, std::move(parts));
  Form->show();
  return *Form;
}

std::filesystem::path WindowTest::PortLink() {
  const std::filesystem::path link = Images.Path() / "board-port";
  if (!std::filesystem::is_symlink(link))
    std::filesystem::create_symlink(Pty.DevicePath(), link);
  return link;
}

TMainForm& WindowTest::OpenWithBoard(IFormDialogs* dialogs) {
  std::string error;
  EXPECT_TRUE(Pty.Open(&error)) << error;
  Board = std::make_unique<TBoardClient>(Pty.Controller(), 10000);
  StoreSettings(Q(PortLink()), 1, 200, 200);
  TMainForm& form = Open(dialogs);
  EXPECT_TRUE(form.Server().PortOpen());
  return form;
}

void WindowTest::Load(int drive, const std::filesystem::path& path) {
  Dialogs.Answers.push_back(Q(path));
  Find<QPushButton>("btnLoad", drive)->click();
}

void WindowTest::Unload(int drive) {
  Find<QPushButton>("btnUnload", drive)->click();
}

std::vector<QColor> WindowTest::Lamps() const {
  std::vector<QColor> colours;
  for (const char* kind : {"ledEnable", "ledHead"}) {
    for (int drive = 0; drive < TMainForm::PanelCount; ++drive) {
      colours.push_back(Find<TLamp>(kind, drive)->Color());
    }
  }
  return colours;
}

std::optional<std::uint16_t> WindowTest::BoardStat(int drive, bool headLoaded, int track) {
  return AsBoard([&] {
    const TStatResult stat = Board->Stat(drive, headLoaded, track);
    EXPECT_EQ(stat.Error, TBoardError::None) << Describe(stat.Error);
    return MaskOf(stat);
  });
}

}  // namespace vorlane::test
