// Fixtures for the window's tests: a settings store of the test's own, dialogs answered from a
// script, real image files, and a board on a pseudo-terminal that talks from its own thread while
// the window's event loop turns.
#pragma once

#include <QColor>
#include <QComboBox>
#include <QMenu>
#include <QPoint>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "board_client.h"
#include "board_thread.h"
#include "dialogs.h"
#include "main_form.h"
#include "pseudo_terminal.h"
#include "qstring_print.h"
#include "test_support.h"

namespace vorlane::test {

// Answers the Open and save dialogs and the questions from queues (an empty queue cancels, or
// says No) and records every request, question, box and folder shown. WhileOpen, when set, runs
// inside each dialog and box before it returns: it stands for the time the operator takes, and the
// window's timer keeps ticking there as it does in a real modal loop.
class TScriptedDialogs final : public IFormDialogs {
 public:
  std::deque<std::optional<QString>> Answers;
  std::vector<TOpenRequest> Requests;
  std::deque<std::optional<TSaveAnswer>> SaveAnswers;
  std::vector<TSaveRequest> SaveRequests;
  std::deque<bool> Replies;
  std::vector<TQuestion> Questions;
  std::vector<QString> FoldersShown;
  // Whether the desktop has a file manager to show a folder in.
  bool HasFileManager = true;
  std::vector<TMessage> Messages;
  // What was put into a box already open, in order.
  std::vector<TMessage> Updates;
  std::function<void()> WhileOpen;

  std::optional<QString> OpenFile(QWidget* parent, const TOpenRequest& request) override;
  std::optional<TSaveAnswer> SaveFile(QWidget* parent, const TSaveRequest& request) override;
  bool Ask(QWidget* parent, const TQuestion& question) override;
  void ShowMessage(QWidget* parent, const TMessage& message) override;
  void UpdateMessage(const TMessage& message) override { Updates.push_back(message); }
  bool ShowFolder(const QString& folder) override {
    FoldersShown.push_back(folder);
    return HasFileManager;
  }
};

// A person's click: the left button pressed and released over `control` (at `at` in its own
// coordinates, its middle by default), given to the window it is in at that place on screen.
// The window system then decides who gets it, as for a real mouse: a widget in front of the
// control, a parent that lets no click through or a disabled control each keep it from acting.
void ClickAt(QWidget* control, std::optional<QPoint> at = std::nullopt);
// A person's right-click on `control`, as ClickAt: the window system decides who gets it.
void RightClickAt(QWidget* control, std::optional<QPoint> at = std::nullopt);
// A menu entry's text as the menu shows it (without the "&" of its key letter).
QString MenuText(const QAction* action);
// The menu open now (a right-click's), or null.
QMenu* OpenMenu();
// Clicks the entry `text` of the open menu with the mouse, where the menu shows it, and turns the
// event loop until the menu has gone and what the entry does has run. False, saying why, when
// there is no menu, no such entry or the menu stayed open (a disabled entry keeps it open).
::testing::AssertionResult ChooseInMenu(const QString& text);
// Closes the open menu with Escape, as a person changing their mind.
void DismissMenu();
// Picks `text` in a drop-down list with the mouse, as a person does: a click on its arrow opens
// the list, the pointer moves onto the entry and clicks it.
void ChooseInList(QComboBox* list, const QString& text);

// Turns the event loop until `done` holds. The limit only keeps a broken build from hanging
// the test run; nothing here measures speed.
bool WaitFor(const std::function<bool()>& done,
             std::chrono::milliseconds limit = std::chrono::seconds(20));

inline QString Q(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Points the settings store at a fresh empty folder of this test's own.
  void UseFreshConfigRoot();
  // Leaves the settings a previous run would have left.
  void StoreSettings(const QString& comName, std::optional<int> baudIndex, int top, int left);

  // Creates the window, which reads the settings and opens the saved port, and shows it; returns
  // once the port is listened to.
  TMainForm& Open(IFormDialogs* dialogs = nullptr);
  // The same, with a pseudo-terminal saved as the port, so the window takes it at start-up and
  // Board talks to it. It is saved by a link's name (as socat's link= or a by-id name gives), as
  // the window opens no saved pseudo-terminal number.
  TMainForm& OpenWithBoard(IFormDialogs* dialogs = nullptr);
  // That link to Pty, made on first use.
  std::filesystem::path PortLink();

  template <typename T>
  T* Find(const char* name) const {
    T* found = Form->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  template <typename T>
  T* Find(const char* prefix, int drive) const {
    return Find<T>((std::string(prefix) + std::to_string(drive)).c_str());
  }

  // Chooses `path` in the Open dialog of drive `drive`'s Load button, clicked with the mouse.
  void Load(int drive, const std::filesystem::path& path);
  void Unload(int drive);
  // What the window's foot says.
  QString StatusText() const;

  // Lamp colours in the order the window sets them: Disk Enable 0 to 3, then Head Load 0 to 3.
  std::vector<QColor> Lamps() const;

  // The board's status poll, answered through the window's ticks; nothing when no answer came.
  std::optional<std::uint16_t> BoardStat(int drive, bool headLoaded, int track);

  // Where the window's port stands, as its owner of the line sees it.
  static bool PortOpen(const TMainForm& form) {
    return form.Line().View().State == TPortState::Open;
  }
  // Tried again about once a second: awaited, or lost.
  static bool Retrying(const TMainForm& form) {
    const TPortState state = form.Line().View().State;
    return state == TPortState::Waiting || state == TPortState::Lost;
  }
  // Turns the event loop until the line just served has been quiet for a tick, after which the
  // server takes what comes over it.
  static bool Quiet(const TMainForm& form);

  // Moves the server's clock through many ticks and turns the event loop after each, for what
  // must not happen; nothing waits in real time.
  void Settle();
  // Moves the server's clock a tick at a time, turning the event loop, until `done` holds: for
  // what the server does once time has passed (opening a lost port again, say).
  bool PassUntil(const std::function<bool()>& done, int limitMs = 60000);

  std::unique_ptr<QTemporaryDir> ConfigRoot;
  TTempDir Images;
  TScriptedDialogs Dialogs;
  TPseudoTerminal Pty;
  std::unique_ptr<TBoardClient> Board;
  std::unique_ptr<TMainForm> Form;
  // The server's clock: it moves only when the test says.
  TManualClock Time;
  // What puts the images' written tracks on the device, when a test stands in for the system's.
  TDeviceSync DeviceSync;
  // The names the window's port scan probes: none unless a test says, so that no test opens the
  // machine's own serial ports.
  TPortCandidates PortCandidates = [] { return QStringList{}; };
};

}  // namespace vorlane::test
