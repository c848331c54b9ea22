/*
 * Drives a real TMainForm the way an operator would: mouse and key events go to its windows, while
 * file and question dialogs are answered from queues a test fills beforehand. Opening a window
 * takes settings saved in a temporary directory, then builds the form on the fixture's clock, so a
 * test passes seconds by stepping time and ticking the form. Waits come in two kinds, real time
 * with the event loop running and stepped time, and a step that depends on a thread or a
 * pseudo-terminal needs some of the former.
 */
#include "window_fixture.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "lamp.h"
#include "line_speeds.h"
#include "settings_store.h"
#include "status_line.h"

namespace vorlane::test {

std::optional<QString> TScriptedDialogs::OpenFile(QWidget*, const TOpenRequest& request) {
  Requests.push_back(request);
  // Runs after the request is recorded and before the queue is read, so the hook can inspect the
  // request and still queue the answer to it.
  if (WhileOpen)
    WhileOpen();
  if (Answers.empty())
    return std::nullopt;
  // Copied out first, since pop_front destroys the element that front refers to.
  std::optional<QString> answer = Answers.front();
  Answers.pop_front();
  return answer;
}

std::optional<TSaveAnswer> TScriptedDialogs::SaveFile(QWidget*, const TSaveRequest& request) {
  SaveRequests.push_back(request);
  if (WhileOpen)
    WhileOpen();
  if (SaveAnswers.empty())
    return std::nullopt;
  std::optional<TSaveAnswer> answer = SaveAnswers.front();
  SaveAnswers.pop_front();
  return answer;
}

bool TScriptedDialogs::Ask(QWidget*, const TQuestion& question) {
  Questions.push_back(question);
  if (WhileOpen)
    WhileOpen();
  // With no reply queued the question is answered no, as an empty queue in the file dialogs counts
  // as cancelled.
  if (Replies.empty())
    return false;
  const bool yes = Replies.front();
  Replies.pop_front();
  return yes;
}

void TScriptedDialogs::ShowMessage(QWidget*, const TMessage& message) {
  Messages.push_back(message);
  if (WhileOpen)
    WhileOpen();
}

// The point is in the control's own coordinates, its centre by default. A failed ASSERT returns
// from this helper only, so the calling test runs on.
void ClickAt(QWidget* control, std::optional<QPoint> at) {
  ASSERT_NE(control, nullptr);
  ASSERT_TRUE(control->isVisible()) << control->objectName().toStdString();
  QWidget* top = control->window();
  QWindow* window = top->windowHandle();
  ASSERT_NE(window, nullptr) << "the window is not shown";
  // The events go to the top-level window, so the point is moved into its coordinates: a 60 by 20
  // control at (100, 40) has its centre at (29, 9) and is clicked at (129, 49).
  const QPoint place = control->mapTo(top, at.value_or(control->rect().center()));
  // Press and release a moment apart, as a hand does; a click too soon after the last one
  // would be taken for a double click.
  QTest::mouseMove(window, place);
  QTest::mousePress(window, Qt::LeftButton, {}, place, 20);
  QTest::mouseRelease(window, Qt::LeftButton, {}, place, 60);
}

void RightClickAt(QWidget* control, std::optional<QPoint> at) {
  ASSERT_NE(control, nullptr);
  ASSERT_TRUE(control->isVisible()) << control->objectName().toStdString();
  QWindow* window = control->window()->windowHandle();
  ASSERT_NE(window, nullptr) << "the window is not shown";
  const QPoint place = control->mapTo(control->window(), at.value_or(control->rect().center()));
  QTest::mouseMove(window, place);
  QTest::mousePress(window, Qt::RightButton, {}, place, 20);
  QTest::mouseRelease(window, Qt::RightButton, {}, place, 60);
}

QString MenuText(const QAction* action) {
  // The entry's key letter is marked with "&", which the menu shows underlined, not as text.
  return QString(action->text()).remove(u'&');
}

QMenu* OpenMenu() {
  // The active popup may also be a combo box's list; the cast turns that into null.
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  return menu && menu->isVisible() ? menu : nullptr;
}

::testing::AssertionResult ChooseInMenu(const QString& text) {
  QMenu* menu = OpenMenu();
  if (!menu)
    return ::testing::AssertionFailure() << "no menu is open";
  QAction* entry = nullptr;
  QStringList entries;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator())
      continue;
    const QString shown = MenuText(action);
    entries << shown;
    // The loop runs on after a match so that a failure can list the whole menu; of two entries
    // with the same text, the later is clicked.
    if (shown == text)
      entry = action;
  }
  if (!entry)
    return ::testing::AssertionFailure() << "the menu has no entry " << text.toStdString()
                                         << ": it has " << entries.join(", ").toStdString();
  const QPoint place = menu->actionGeometry(entry).center();
  QWindow* window = menu->windowHandle();
  QTest::mouseMove(window, place, 20);
  QTest::mouseClick(window, Qt::LeftButton, {}, place, 40);
  // An entry that takes no click, such as a disabled one, leaves the menu open and ends here after
  // half a second.
  if (!WaitFor([] { return OpenMenu() == nullptr; }, std::chrono::milliseconds(500)))
    return ::testing::AssertionFailure()
           << "the menu stayed open after a click on " << text.toStdString();
  // What the entry does runs once the menu is gone.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  return ::testing::AssertionSuccess();
}

void DismissMenu() {
  QMenu* menu = OpenMenu();
  ASSERT_NE(menu, nullptr);
  QTest::keyClick(menu, Qt::Key_Escape);
  ASSERT_TRUE(WaitFor([] { return OpenMenu() == nullptr; }));
}

void ChooseInList(QComboBox* list, const QString& text) {
  ASSERT_NE(list, nullptr);
  const int row = list->findText(text);
  ASSERT_GE(row, 0) << text.toStdString() << " is not in " << list->objectName().toStdString();
  // An editable list opens on its arrow; a click on its text only puts the cursor there.
  QStyleOptionComboBox option;
  // The style computes the arrow's place from this option, so it must carry the list's real size
  // and whether it is editable.
  option.initFrom(list);
  option.editable = list->isEditable();
  option.subControls = QStyle::SC_All;
  const QRect arrow =
      list->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, list);
  ClickAt(list, arrow.center());
  QAbstractItemView* view = list->view();
  ASSERT_TRUE(WaitFor([&] { return view->isVisible(); })) << "the list did not open";
  QWidget* popup = view->window();
  const QRect item = view->visualRect(list->model()->index(row, list->modelColumn()));
  // visualRect also answers for rows outside the visible part; clicking there would miss the
  // entry.
  ASSERT_TRUE(view->viewport()->rect().contains(item.center())) << "the entry is scrolled away";
  const QPoint place = view->viewport()->mapTo(popup, item.center());
  QTest::mouseMove(popup->windowHandle(), place, 20);
  QTest::mouseClick(popup->windowHandle(), Qt::LeftButton, {}, place, 40);
  ASSERT_TRUE(WaitFor([&] { return !view->isVisible(); })) << "the list stayed open";
}

// Counts real time, not the fixture's clock. The condition is tested before the deadline, so even
// a zero limit gets one check, and qWait keeps events running between checks.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp)
      return false;
    QTest::qWait(2);
  }
  return true;
}

// Steps the fixture's clock through 30 poll intervals without waiting in real time.
void WindowTest::Settle() {
  for (int tick = 0; tick < 30; ++tick) {
    Time.Advance(PollIntervalMs);
    if (Form)
      Form->Tick();
    QCoreApplication::processEvents();
  }
}

bool WindowTest::PassUntil(const std::function<bool()>& done, int limitMs) {
  for (int passed = 0; !done(); passed += PollIntervalMs) {
    // The condition is tested again after the last step, before giving up. With a limit of 0 one
    // step is still made, as 0 is not over the limit.
    if (passed > limitMs)
      return false;
    Time.Advance(PollIntervalMs);
    if (Form)
      Form->Tick();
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

// Call it before the settings are read or written: setPath does not affect QSettings objects that
// already exist. Replacing the old QTemporaryDir deletes its directory.
void WindowTest::UseFreshConfigRoot() {
  ConfigRoot = std::make_unique<QTemporaryDir>();
  ASSERT_TRUE(ConfigRoot->isValid());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, ConfigRoot->path());
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, ConfigRoot->path());
}

// Call before Open for the window to start from these values. Baud index 0 stands for 403200 bps,
// 1 for 460800 and 5 for 19200.
void WindowTest::StoreSettings(const QString& comName, std::optional<int> baudIndex, int top,
                               int left) {
  QString reason;
  ASSERT_TRUE(SaveSettings(comName, baudIndex, top, left, reason)) << reason.toStdString();
}

TMainForm& WindowTest::Open(IFormDialogs* dialogs) {
  TServerParts parts;
  parts.Timing.Clock = Time.Clock();
  if (DeviceSync)
    parts.Timing.Sync = DeviceSync;
  parts.Opener = LineOpener();
  parts.PortCandidates = PortCandidates;
  // The new form is built before the assignment destroys an old one, so a test opening several in
  // turn resets Form in between. The returned reference lasts as long as Form holds this window.
  Form = std::make_unique<TMainForm>(dialogs ? *dialogs : Dialogs, std::move(parts));
  Form->show();
  // The saved port, once open, is listened to after it has been quiet for a tick.
  EXPECT_TRUE(Quiet(*Form));
  return *Form;
}

// A saved pseudo-terminal path is not opened at start, but a link to it is. Pty must be open
// first, as the link takes its device path.
std::filesystem::path WindowTest::PortLink() {
  const std::filesystem::path link = Images.Path() / "board-port";
  if (!std::filesystem::is_symlink(link))
    std::filesystem::create_symlink(Pty.DevicePath(), link);
  return link;
}

TMainForm& WindowTest::OpenWithBoard(IFormDialogs* dialogs) {
  std::string error;
  EXPECT_TRUE(Pty.Open(error)) << error;
  Board = std::make_unique<TBoardClient>(Pty.Controller(), 10000);
  StoreSettings(Q(PortLink()), 1, 200, 200);
  TMainForm& form = Open(dialogs);
  EXPECT_TRUE(PortOpen(form));
  return form;
}

bool WindowTest::Quiet(const TMainForm& form) {
  return WaitFor([&] { return !form.Server().NeedsTick(); });
}

void WindowTest::Load(int drive, const std::filesystem::path& path) {
  // Queued before the click, because the click is what asks for the file; answers already waiting
  // would be used first.
  Dialogs.Answers.push_back(Q(path));
  ClickAt(Find<QPushButton>("btnLoad", drive));
}

void WindowTest::Unload(int drive) {
  ClickAt(Find<QPushButton>("btnUnload", drive));
}

QString WindowTest::StatusText() const {
  const TStatusLine* status = Find<TStatusLine>("lblStatus");
  return status ? status->Text() : QString();
}

// Enable lamps for all drives come first, then head lamps, so drive 2's head lamp is at PanelCount
// + 2.
std::vector<QColor> WindowTest::Lamps() const {
  std::vector<QColor> colours;
  for (const char* kind : {"ledEnable", "ledHead"})
    for (int drive = 0; drive < TMainForm::PanelCount; ++drive)
      colours.push_back(Find<TLamp>(kind, drive)->Color());
  return colours;
}

std::optional<std::uint16_t> WindowTest::BoardStat(int drive, bool headLoaded, int track) {
  // Board must be set first. A board error fails the test but the mask is still returned, so the
  // caller's comparison runs too.
  return AsBoard([&] {
    const TStatResult stat = Board->Stat(drive, headLoaded, track);
    EXPECT_EQ(stat.Error, TBoardError::None) << Describe(stat.Error);
    return MaskOf(stat);
  });
}

}  // namespace vorlane::test
