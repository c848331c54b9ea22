// The window's life: start-up from the settings, the layout, the tick with its deferred port
// error, the port lists, the fixed size and the close sequence.
#include <termios.h>
#include <unistd.h>
#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <limits>
#include <map>

#include "gauge.h"
#include "lamp.h"
#include "line_settings.h"
#include "line_speeds.h"
#include "serial_link.h"
#include "settings_store.h"
#include "window_fixture.h"

namespace vorlane::test {
namespace {

using StartUp = WindowTest;
using Layout = WindowTest;
using PortChoice = WindowTest;
using Resize = WindowTest;
using Close = WindowTest;

const QString PortErrorText = QStringLiteral("COM Port error. Baud rate may not be supported.");
const QString NotFoundText = QStringLiteral("COM Port not found.");
const QString LostText = QStringLiteral("COM Port lost.");
// A name of this process's own: the serial layer locks a port by its name while it tries it, and
// the tests run side by side, so a name they shared would be "in use" now and then.
const QString NoSuchPort = QStringLiteral("/nonexistent/ttyVorlane%1").arg(::getpid());

QString ApplicationTitle() {
  return QFileInfo(QCoreApplication::applicationFilePath()).baseName();
}

TEST_F(StartUp, SettingsPlaceTheWindowAndChooseTheSpeed) {
  struct Case {
    const char* what;
    bool stored;
    int baudIndex, top, left;
    int selectedSpeed;
    const char* speedText;
  };
  const Case cases[] = {
      {"never ran", false, 0, 0, 0, 0, "403.2K"},
      {"saved speed and place", true, 3, 40, -8, 3, "76.8K"},
      {"last speed", true, 6, 300, 250, 6, "9.6K"},
      {"index past the list", true, 9, 200, 200, -1, ""},
      {"negative index", true, -1, 200, 200, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseFreshConfigRoot();
    if (c.stored)
      StoreSettings("ttyVorlaneMissing", c.baudIndex, c.top, c.left);
    TMainForm& form = Open();
    EXPECT_EQ(form.pos(), c.stored ? QPoint(c.left, c.top) : QPoint(200, 200));
    auto* speeds = Find<QComboBox>("baudRates");
    EXPECT_EQ(speeds->currentIndex(), c.selectedSpeed);
    EXPECT_EQ(speeds->currentText(), c.speedText);
    EXPECT_EQ(form.PortName(), c.stored ? "ttyVorlaneMissing" : "COM1");
    // The saved port is missing: tried, quietly, and waited for, its name shown.
    EXPECT_FALSE(PortOpen(form));
    EXPECT_TRUE(Retrying(form));
    EXPECT_EQ(Find<QComboBox>("ComPorts")->currentText(), form.PortName());
    Settle();
    EXPECT_TRUE(Dialogs.Messages.empty());
    Form.reset();
  }
}

// A saved place on a monitor that is gone, or a damaged value, must not open the window where
// nobody can reach it.
TEST_F(StartUp, SavedPlaceOffEveryScreenMovesOntoThePrimaryScreen) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const int rightmost = std::max(screen.left(), screen.right() - TMainForm::FormWidth);
  const int lowest = std::max(screen.top(), screen.bottom() - TMainForm::FormHeight);
  struct Case {
    const char* what;
    int top, left;
    QPoint expected;
  };
  const Case cases[] = {
      {"partly off the left edge, reachable", 40, -8, {-8, 40}},
      {"far right and below", 5000, 9000, {rightmost, lowest}},
      {"far left and above", -3000, -5000, {screen.left(), screen.top()}},
      {"near the integer limit",
       std::numeric_limits<int>::max(),
       std::numeric_limits<int>::max(),
       {rightmost, lowest}},
      {"at the lowest integer",
       std::numeric_limits<int>::min(),
       std::numeric_limits<int>::min(),
       {screen.left(), screen.top()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseFreshConfigRoot();
    StoreSettings("ttyVorlaneMissing", 0, c.top, c.left);
    TMainForm& form = Open();
    EXPECT_EQ(form.pos(), c.expected);
    Form.reset();
  }
}

TEST_F(StartUp, PortListShowsOpenablePortsAndTheSavedOneIsOpened) {
  TPseudoTerminal other;
  std::string reason;
  ASSERT_TRUE(Pty.Open(reason)) << reason;
  ASSERT_TRUE(other.Open(reason)) << reason;
  const QString saved = Q(PortLink());
  const QString free = QString::fromStdString(other.DevicePath());
  PortCandidates = [&] { return QStringList{free, NoSuchPort, saved}; };
  struct Case {
    const char* what;
    QString comName;
    int selected;
  };
  // A name that differs only in case is no entry of the list, yet start-up still tries it as it
  // stands, and waits for it: it is shown after the ports found.
  const Case cases[] = {{"saved port listed", saved, 1}, {"case differs", saved.toUpper(), 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseFreshConfigRoot();
    StoreSettings(c.comName, 0, 200, 200);
    TMainForm& form = Open();
    auto* ports = Find<QComboBox>("ComPorts");
    ASSERT_GE(ports->count(), 2);
    EXPECT_EQ(ports->itemText(0), free);
    EXPECT_EQ(ports->itemText(1), saved);
    EXPECT_EQ(ports->currentIndex(), c.selected);
    EXPECT_EQ(ports->currentText(), c.comName);
    EXPECT_EQ(form.PortName(), c.comName);
    EXPECT_EQ(PortOpen(form), c.comName == saved);
    // Quiet at start-up, whether the saved port opened or not.
    Settle();
    EXPECT_TRUE(Dialogs.Messages.empty());
    Form.reset();
  }
}

// Since the last run the system may have given the saved pseudo-terminal's number to another
// program's terminal (a user's shell): the window leaves it alone rather than switch it to raw
// mode and read its keystrokes as frames.
TEST_F(StartUp, ASavedPseudoTerminalNumberIsNotOpened) {
  std::string reason;
  ASSERT_TRUE(Pty.Open(reason)) << reason;
  termios cooked{};
  ASSERT_EQ(::tcgetattr(Pty.Controller(), &cooked), 0);
  cooked.c_lflag |= ICANON | ECHO;
  ASSERT_EQ(::tcsetattr(Pty.Controller(), TCSANOW, &cooked), 0);
  const QString number = QString::fromStdString(Pty.DevicePath());
  PortCandidates = [] { return QStringList{}; };
  StoreSettings(number, 0, 200, 200);
  TMainForm& form = Open();
  EXPECT_FALSE(PortOpen(form));
  EXPECT_EQ(Find<QComboBox>("ComPorts")->currentIndex(), -1);
  termios after{};
  ASSERT_EQ(::tcgetattr(Pty.Controller(), &after), 0);
  EXPECT_TRUE(after.c_lflag & ICANON) << "switched to raw mode";
  EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(StartUp, EveryPanelStartsEmpty) {
  TMainForm& form = Open();
  EXPECT_EQ(form.windowTitle(), "Vorlane Serial Drive Server");
  EXPECT_EQ(Find<QTimer>("Timer1")->interval(), 10);
  // The icon the desktop entry names, drawn at the size the package installs.
  EXPECT_EQ(form.windowIcon().availableSizes(), QList<QSize>({QSize(128, 128)}));
  for (int d = 0; d < TMainForm::PanelCount; ++d) {
    SCOPED_TRACE(d);
    EXPECT_TRUE(Find<QPushButton>("btnLoad", d)->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("btnUnload", d)->isEnabled());
    EXPECT_EQ(Find<QLineEdit>("txtFile", d)->text(), "");
    EXPECT_EQ(Find<QLineEdit>("txtTrack", d)->text(), "");
    EXPECT_EQ(Find<TGauge>("trkGraph", d)->Value(), 0);
    EXPECT_EQ(Find<TGauge>("trkGraph", d)->Maximum(), 76);
  }
  EXPECT_EQ(Lamps(), std::vector<QColor>(8, TLamp::Off()));
  EXPECT_EQ(Find<QComboBox>("baudRates")->count(), 7);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(Find<QComboBox>("baudRates")->itemText(i),
              QStringList({"403.2K", "460.8K", "230.4K", "76.8K", "38.4K", "19.2K", "9.6K"})[i]);
  }
}

// Places and sizes in the window's inside, as the panels were designed.
TEST_F(Layout, ControlsSitWhereTheDesignPutsThem) {
  Open();
  std::map<std::string, QRect> places{
      {"ComPorts", {68, 16, 65, 21}},     {"baudRates", {276, 12, 65, 21}},
      {"lblComPort", {16, 16, 46, 13}},   {"lblBaudRate", {220, 16, 51, 13}},
      {"lblVersion", {16, 512, 142, 13}},
  };
  const int frame[] = {48, 164, 280, 396};
  const int title[] = {56, 172, 288, 408};
  const int track[] = {60, 176, 292, 412};
  const int gauge[] = {62, 176, 294, 414};
  const int file[] = {80, 196, 312, 432};
  const int buttons[] = {108, 224, 340, 460};
  const int lamps[] = {112, 228, 344, 464};
  for (int d = 0; d < 4; ++d) {
    const std::string n = std::to_string(d);
    places["bvlDisk" + n] = {12, frame[d], 477, 105};
    places["lblDisk" + n] = {28, title[d], 57, 22};
    places["lblTrack" + n] = {128, track[d], 35, 16};
    places["txtTrack" + n] = {168, track[d], 37, d == 0 ? 25 : 24};
    places["trkGraph" + n] = {208, gauge[d], 261, 12};
    places["txtFile" + n] = {28, file[d], 441, 21};
    places["btnLoad" + n] = {32, buttons[d], 45, 25};
    places["btnUnload" + n] = {84, buttons[d], 45, 25};
    places["lblEnable" + n] = {160, lamps[d], 73, 16};
    places["ledEnable" + n] = {236, lamps[d], 21, 17};
    places["lblHead" + n] = {288, lamps[d], 68, 16};
    places["ledHead" + n] = {360, lamps[d], 21, 17};
  }
  for (const auto& [name, place] : places) {
    SCOPED_TRACE(name);
    const QWidget* widget = Find<QWidget>(name.c_str());
    ASSERT_NE(widget, nullptr);
    // Where it is in the window, whichever of the window's parts holds it.
    const QPoint inWindow = widget->mapTo(Form.get(), QPoint(0, 0));
    if (qobject_cast<const QLabel*>(widget)) {
      // A caption may grow to fit a stand-in face, never shrink or move.
      EXPECT_EQ(inWindow, place.topLeft());
      EXPECT_GE(widget->width(), place.width());
      EXPECT_GE(widget->height(), place.height());
      EXPECT_GE(widget->width(), widget->sizeHint().width());
    } else {
      EXPECT_EQ(QRect(inWindow, widget->size()), place);
    }
  }
}

TEST_F(Layout, CaptionsAndBoxesUseTheirFacesSizesAndColours) {
  TMainForm& form = Open();
  struct Case {
    const char* name;
    int pixelSize;
    bool bold;
    const char* text;
  };
  const Case cases[] = {
      {"lblComPort", 11, false, "COM Port"},
      {"lblBaudRate", 11, false, "Baud Rate"},
      {"lblVersion", 11, false, "Vorlane Serial Drive Server v1.4"},
      {"lblDisk2", 19, true, "Disk 2"},
      {"lblTrack2", 13, false, "Track"},
      {"lblEnable2", 13, false, "Disk Enable"},
      {"lblHead2", 13, false, "Head Load"},
      {"txtTrack2", 13, true, nullptr},
      {"txtFile2", 11, false, nullptr},
      {"btnLoad2", 11, false, "Load"},
      {"btnUnload2", 11, false, "Unload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QWidget* widget = Find<QWidget>(c.name);
    const QFontInfo face(widget->font());
    EXPECT_EQ(face.pixelSize(), c.pixelSize);
    EXPECT_EQ(face.bold(), c.bold);
    // The Windows faces, or a sans-serif stand-in with their widths: never a serif or fixed face.
    EXPECT_TRUE(QStringList({"MS Sans Serif", "Arial", "Liberation Sans", "Arimo", "Nimbus Sans",
                             "Helvetica"})
                    .contains(face.family()))
        << face.family().toStdString();
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
      EXPECT_EQ(label->text(), c.text);
      EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::white));
    } else if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
      EXPECT_EQ(button->text(), c.text);
    }
  }
  auto* track = Find<QLineEdit>("txtTrack", 0);
  EXPECT_FALSE(track->hasFrame());
  EXPECT_TRUE(track->isReadOnly());
  EXPECT_EQ(track->palette().color(QPalette::Text), QColor(Qt::white));
  EXPECT_EQ(track->palette().color(QPalette::Base), QColor(Qt::black));
  EXPECT_TRUE(Find<QLineEdit>("txtFile", 0)->isReadOnly());
  // The window's black, everywhere no control covers it.
  const QImage window = form.grab().toImage();
  EXPECT_EQ(window.pixelColor(5, 5), QColor(Qt::black));
  EXPECT_EQ(window.pixelColor(500, 560), QColor(Qt::black));
  EXPECT_EQ(window.pixelColor(145, 125), QColor(Qt::black));  // inside panel 0, between controls
}

TEST_F(Layout, TabVisitsTheListsThenEachPanelsButtonsInOrder) {
  TMainForm& form = Open();
  // Tab passes over disabled buttons, so enable all for the walk.
  for (int d = 0; d < 4; ++d)
    Find<QPushButton>("btnUnload", d)->setEnabled(true);
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  Find<QComboBox>("ComPorts")->setFocus();

  // The named control that holds the focus, looking through an editable list's inner line.
  auto focused = [&]() -> std::string {
    for (QWidget* w = QApplication::focusWidget(); w && w != &form; w = w->parentWidget())
      if (!w->objectName().isEmpty() && !w->objectName().startsWith("qt_"))
        return w->objectName().toStdString();
    return "(none)";
  };
  std::vector<std::string> visited{focused()};
  for (int i = 0; i < 10; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited.push_back(focused());
  }
  const std::vector<std::string> expected{"ComPorts", "baudRates",  "btnLoad0", "btnUnload0",
                                          "btnLoad1", "btnUnload1", "btnLoad2", "btnUnload2",
                                          "btnLoad3", "btnUnload3", "ComPorts"};
  EXPECT_EQ(visited, expected);
}

TEST_F(Resize, TheWindowSnapsBackToItsSize) {
  struct Case {
    const char* what;
    void (*act)(QWidget& form);
    QSize seen;  // the size the window reached before it snapped back
  };
  const Case cases[] = {
      {"dragged larger", [](QWidget& form) { form.resize(800, 700); }, {800, 700}},
      {"dragged smaller", [](QWidget& form) { form.resize(300, 200); }, {300, 200}},
      {"only taller", [](QWidget& form) { form.resize(512, 600); }, {512, 600}},
      {"maximised", [](QWidget& form) { form.showMaximized(); }, {}},
  };
  TMainForm& form = Open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const QSize designed(512, 575);
  EXPECT_EQ(form.frameGeometry().size(), designed);

  struct TSizes : QObject {
    std::vector<QSize> Seen;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Resize)
        Seen.push_back(static_cast<QResizeEvent*>(event)->size());
      return false;
    }
  } sizes;
  form.installEventFilter(&sizes);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sizes.Seen.clear();
    c.act(form);
    // The window did take the new size for a moment (or the test would prove nothing), and is
    // back at its own.
    EXPECT_TRUE(WaitFor([&] {
      return sizes.Seen.size() >= 2 && sizes.Seen.back() == form.size() &&
             form.frameGeometry().size() == designed;
    }));
    if (c.seen.isValid())
      EXPECT_EQ(sizes.Seen.front(), c.seen);
    EXPECT_EQ(form.frameGeometry().size(), designed);
    EXPECT_FALSE(form.isMaximized());
  }
  form.removeEventFilter(&sizes);
}

TEST_F(PortChoice, FailedOpenIsReportedOnceOnTheNextTick) {
  StoreSettings(NoSuchPort, 0, 200, 200);
  TMainForm& form = Open();
  Dialogs.WhileOpen = [&] {
    // The operator takes a while to read the box.
    Settle();
  };
  ChooseInList(Find<QComboBox>("baudRates"), "19.2K");
  EXPECT_EQ(form.PortName(), NoSuchPort);  // kept, and still waited for
  EXPECT_TRUE(Retrying(form));

  ASSERT_TRUE(WaitFor([&] { return !Dialogs.Messages.empty(); }));
  Settle();
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Icon, QMessageBox::Critical);
  EXPECT_EQ(Dialogs.Messages[0].Title, "Error");
  EXPECT_EQ(Dialogs.Messages[0].Text, NotFoundText);

  // Another port typed in that then fails to open loses its selection, is not waited for, and
  // is reported again: each failure of the operator's choice gets its box.
  auto* ports = Find<QComboBox>("ComPorts");
  const QString other = NoSuchPort + "-other";
  Dialogs.WhileOpen = nullptr;
  ClickAt(ports->lineEdit());
  ports->lineEdit()->selectAll();
  QTest::keyClicks(ports->lineEdit(), other);
  QTest::keyClick(ports->lineEdit(), Qt::Key_Return);
  EXPECT_GE(ports->findText(other), 0) << "the typed name was never taken";
  EXPECT_EQ(ports->currentIndex(), -1);
  EXPECT_FALSE(Retrying(form));
  ASSERT_TRUE(WaitFor([&] { return Dialogs.Messages.size() == 2; }));
  EXPECT_EQ(StatusText(), other + " at 19200 bps: not open. No such file or directory.");
}

// The box says what really went wrong: the port is not there, or (in the box's own words, which
// also stand for a speed the driver refused) it failed to open because another program holds it.
TEST_F(PortChoice, PortErrorBoxSaysWhatReallyWentWrong) {
  StoreSettings(NoSuchPort, 0, 200, 200);
  Open();
  std::string reason;
  ASSERT_TRUE(Pty.Open(reason)) << reason;
  TSerialLink holder;
  QString why;
  ASSERT_TRUE(holder.Open(QString::fromStdString(Pty.DevicePath()), DefaultLineSpeed, why))
      << why.toStdString();
  struct Case {
    QString port;
    QString headline;
    QString detail;
  };
  const Case cases[] = {
      {NoSuchPort, NotFoundText, NoSuchPort + ": No such file or directory."},
      {QString::fromStdString(Pty.DevicePath()), PortErrorText,
       QString::fromStdString(Pty.DevicePath()) + ": The port is in use by another program."},
  };
  auto* ports = Find<QComboBox>("ComPorts");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port.toStdString());
    Dialogs.Messages.clear();
    ports->setFocus();
    ports->lineEdit()->clear();
    QTest::keyClicks(ports->lineEdit(), c.port);
    QTest::keyClick(ports->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return !Dialogs.Messages.empty(); }));
    EXPECT_EQ(Dialogs.Messages[0].Text, c.headline);
    EXPECT_EQ(Dialogs.Messages[0].Detail, c.detail);
  }
}

// The box is narrow; it still shows which port is in use, says the whole name when asked, and
// its list, as wide as its longest name, shows the ports present when it is opened.
TEST_F(PortChoice, PortBoxShowsThePortInUseAndTheListIsScannedWhenOpened) {
  TPseudoTerminal other;
  std::string reason;
  ASSERT_TRUE(other.Open(reason)) << reason;
  QStringList present{QString::fromStdString(other.DevicePath())};
  PortCandidates = [&] { return present; };
  TMainForm& form = OpenWithBoard();
  const QString inUse = Q(PortLink());
  auto* ports = Find<QComboBox>("ComPorts");
  EXPECT_EQ(ports->currentText(), inUse) << "a saved port the scan did not list";
  EXPECT_EQ(ports->toolTip(), inUse);
  EXPECT_EQ(ports->size(), QSize(65, 21));

  // An adapter plugged in while the window is open shows up when the list opens.
  TPseudoTerminal plugged;
  ASSERT_TRUE(plugged.Open(reason)) << reason;
  const QString longName = QString::fromStdString(plugged.DevicePath());
  present << longName;
  ports->showPopup();
  QStringList listed;
  for (int i = 0; i < ports->count(); ++i)
    listed << ports->itemText(i);
  ports->hidePopup();
  EXPECT_EQ(listed, QStringList({QString::fromStdString(other.DevicePath()), longName, inUse}));
  EXPECT_EQ(ports->currentText(), inUse) << "the port in use stays chosen";
  EXPECT_TRUE(PortOpen(form)) << "opening the list does not close the port";
  EXPECT_GE(ports->view()->minimumWidth(), ports->fontMetrics().horizontalAdvance(longName));
  EXPECT_EQ(BoardStat(0, false, 0), 0u);
}

TEST_F(PortChoice, TypedDeviceIsOpenedAndASpeedChoiceReopensIt) {
  StoreSettings(NoSuchPort, 0, 200, 200);
  Open();
  std::string reason;
  ASSERT_TRUE(Pty.Open(reason)) << reason;
  Board = std::make_unique<TBoardClient>(Pty.Controller(), 10000);
  auto* ports = Find<QComboBox>("ComPorts");
  const QString device = QString::fromStdString(Pty.DevicePath());

  ClickAt(ports->lineEdit());
  ports->lineEdit()->selectAll();
  QTest::keyClicks(ports->lineEdit(), device);
  QTest::keyClick(ports->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(ports->currentText(), device);
  EXPECT_EQ(Form->PortName(), device);
  ASSERT_TRUE(Quiet(*Form));
  EXPECT_EQ(BoardStat(0, false, 0), 0u);

  struct Case {
    const char* text;
    unsigned speed;
  };
  for (const Case c : {Case{"9.6K", 9600}, Case{"460.8K", 460800}, Case{"76.8K", 76800}}) {
    SCOPED_TRACE(c.speed);
    ChooseInList(Find<QComboBox>("baudRates"), c.text);
    ASSERT_TRUE(Quiet(*Form));
    TLineSettings line;
    ASSERT_TRUE(ReadLineSettings(Pty.Controller(), line));
    EXPECT_EQ(line.Speed, c.speed);
    EXPECT_EQ(ports->currentText(), device);
    EXPECT_EQ(BoardStat(1, false, 0), 0u);
  }
  Settle();
  EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(PortChoice, PortThatVanishesIsReportedOnceAndServedAgainWhenItReturns) {
  // The adapter's stable name, a link to whichever device node it has now.
  std::string reason;
  ASSERT_TRUE(Pty.Open(reason)) << reason;
  const std::filesystem::path byId = Images.Path() / "usb-FTDI_FT232R_A1B2-if00-port0";
  std::filesystem::create_symlink(Pty.DevicePath(), byId);
  StoreSettings(Q(byId), 0, 200, 200);
  TMainForm& form = Open();
  Board = std::make_unique<TBoardClient>(Pty.Controller(), 10000);
  Load(1, Images.SizedFile("one.dsk", 1000));
  ASSERT_EQ(BoardStat(1, true, 3), 0x0002);
  ASSERT_EQ(Lamps()[1], TLamp::On());
  ASSERT_EQ(Lamps()[5], TLamp::On());
  Board.reset();
  Pty.Close();  // pulled out

  ASSERT_TRUE(WaitFor([&] { return !Dialogs.Messages.empty(); }));
  EXPECT_EQ(Dialogs.Messages[0].Title, "Error");
  EXPECT_EQ(Dialogs.Messages[0].Text, LostText);
  EXPECT_EQ(
      Dialogs.Messages[0].Detail,
      Q(byId) + ": the device went away or hung up. It is opened again as soon as it is back.")
      << Dialogs.Messages[0].Detail.toStdString();
  EXPECT_FALSE(PortOpen(form));
  EXPECT_TRUE(Retrying(form));
  EXPECT_EQ(form.PortName(), Q(byId)) << "the port stays chosen";
  // Nothing is served meanwhile, and no lamp says otherwise; the foot says what goes on.
  for (const QColor& lamp : Lamps())
    EXPECT_EQ(lamp, TLamp::Off());
  EXPECT_TRUE(StatusText().startsWith(Q(byId) + " at 403200 bps: lost (opening again). The "
                                                "device went away or hung up."))
      << StatusText().toStdString();

  // Plugged in again: the same name leads to a new device, which the window opens by itself.
  TPseudoTerminal returned;
  ASSERT_TRUE(returned.Open(reason)) << reason;
  std::filesystem::remove(byId);
  std::filesystem::create_symlink(returned.DevicePath(), byId);
  EXPECT_FALSE(PortOpen(form)) << "opened again before a second had passed";
  ASSERT_TRUE(PassUntil([&] { return PortOpen(form); }));
  ASSERT_TRUE(Quiet(form));
  TBoardClient board(returned.Controller(), 10000);
  EXPECT_EQ(AsBoard([&] { return test::MaskOf(board.Stat(1, true, 4)); }), 0x0002)
      << "served with its image still loaded";
  TLineSettings line;
  ASSERT_TRUE(ReadLineSettings(returned.Controller(), line));
  EXPECT_EQ(line.Speed, 403200u);
  EXPECT_EQ(Dialogs.Messages.size(), 1u) << "one box for one loss";
  EXPECT_EQ(Find<QLineEdit>("txtTrack", 1)->text(), " 4");
  EXPECT_EQ(StatusText().section('\n', 0, 0), Q(byId) + " at 403200 bps: open.");
}

TEST_F(Close, ReleasesImagesAndPortThenWritesTheSettings) {
  TMainForm& form = OpenWithBoard();
  const auto first = Images.SizedFile("first.dsk", 300000);
  const auto second = Images.SizedFile("second.dsk", 300000);
  Load(0, first);
  Load(2, second);
  ChooseInList(Find<QComboBox>("baudRates"), "38.4K");
  form.move(-8, 40);
  ASSERT_TRUE(WaitFor([&] { return form.pos() == QPoint(-8, 40); }));
  ASSERT_EQ(DescriptorsOpenOn(first), 1);

  form.close();
  EXPECT_EQ(DescriptorsOpenOn(first), 0);
  EXPECT_EQ(DescriptorsOpenOn(second), 0);
  EXPECT_EQ(form.DriveTable().MountedMask(), 0);
  EXPECT_FALSE(PortOpen(form));
  // The board's side now hears nothing.
  Board->SetTimeout(200);
  EXPECT_EQ(AsBoard([&] { return Board->Stat(0, false, 0).Error; }), TBoardError::NoAnswer);

  const TSettings saved = LoadSettings();
  EXPECT_EQ(saved.ComName, Q(PortLink()));
  EXPECT_EQ(saved.BaudIndex, 4);
  EXPECT_EQ(saved.FormLeft, -8);
  EXPECT_EQ(saved.FormTop, 40);
  EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(Close, WithNoSpeedSelectedTheStoredIndexStays) {
  StoreSettings(NoSuchPort, 9, 120, 130);
  TMainForm& form = Open();
  form.move(150, 160);
  ASSERT_TRUE(WaitFor([&] { return form.pos() == QPoint(150, 160); }));
  form.close();
  const TSettings saved = LoadSettings();
  EXPECT_EQ(saved.BaudIndex, 9);
  EXPECT_EQ(saved.ComName, NoSuchPort);
  EXPECT_EQ(saved.FormLeft, 150);
  EXPECT_EQ(saved.FormTop, 160);
}

TEST_F(Close, FailedSaveIsShownAfterTheImagesAreReleased) {
  // Root may write anywhere, but not below a regular file where the settings folder belongs.
  QFile blocker(ConfigRoot->path() + "/Kestrova");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  TMainForm& form = Open();
  const auto image = Images.SizedFile("kept.dsk", 300000);
  Load(1, image);
  int descriptorsAtBox = -1;
  Dialogs.WhileOpen = [&] { descriptorsAtBox = DescriptorsOpenOn(image); };

  form.close();
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Icon, QMessageBox::Critical);
  EXPECT_EQ(Dialogs.Messages[0].Title, ApplicationTitle());
  EXPECT_EQ(Dialogs.Messages[0].Text, "Failed to create key Vorlane_Server.");
  EXPECT_EQ(descriptorsAtBox, 0);
}

}  // namespace
}  // namespace vorlane::test
