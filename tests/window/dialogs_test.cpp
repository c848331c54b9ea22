// The real file dialog and message box, driven the way an operator would, with a board talking
// all the while: the window's ticks must keep serving it from inside their modal loops.
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <functional>
#include <set>

#include "window_fixture.h"

namespace vorlane::test {
namespace {

using RealDialogs = WindowTest;

// Types `name` into the dialog's file-name field in `folder` and clicks its Open button, as an
// operator.
void Choose(QFileDialog* dialog, const QString& folder, const QString& name) {
  ASSERT_NE(dialog, nullptr);
  dialog->setDirectory(folder);
  auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(field, nullptr);
  field->clear();
  QTest::keyClicks(field, name);
  auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  ASSERT_NE(buttons, nullptr);
  QPushButton* open = buttons->button(QDialogButtonBox::Open);
  // The names that fit what was typed show in a list under the field; a click back in the field
  // closes it, as a person's first click anywhere would.
  QCompleter* completer = field->completer();
  if (completer &&
      WaitFor([&] { return completer->popup()->isVisible(); }, std::chrono::milliseconds(500))) {
    ClickAt(field);
    ASSERT_TRUE(WaitFor([&] { return !completer->popup()->isVisible(); }));
  }
  // The dialog enables Open once it has found the name in the folder it reads in the
  // background, as a person sees.
  ASSERT_TRUE(WaitFor([&] { return open->isEnabled(); })) << "Open stayed disabled";
  ClickAt(open);
}

// Watches for the modal window the window opens and plays the operator in it: as soon as it is
// up, the board sends a status poll; once the window's ticks have answered that poll, `finish`
// closes the modal window.
class TOperator {
 public:
  TOperator(TBoardClient& board, std::function<void(QWidget*)> finish)
      : Board(board), Finish(std::move(finish)) {
    QObject::connect(&Watch, &QTimer::timeout, [this] { Look(); });
    Watch.start(5);
  }

  std::set<QWidget*> Seen;
  std::optional<std::uint16_t> MaskWhileOpen;
  bool Finished = false;

 private:
  void Look() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal)
      return;
    if (Finished) {
      // Whatever the operator did did not close it; close it so the test fails instead of hanging.
      ADD_FAILURE() << "modal window still open: " << modal->metaObject()->className();
      modal->close();
      return;
    }
    Seen.insert(modal);
    if (!Poll.valid()) {
      Poll = std::async(
          std::launch::async, [this] { return test::MaskOf(Board.Stat(0, true, 5)); });
    } else if (Poll.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      MaskWhileOpen = Poll.get();
      Finished = true;
      Finish(modal);
    }
  }

  TBoardClient& Board;
  std::function<void(QWidget*)> Finish;
  QTimer Watch;
  std::future<std::optional<std::uint16_t>> Poll;
};

TEST_F(RealDialogs, PortErrorBoxIsAnErrorBoxWithOneOkAndTheBoardIsServedMeanwhile) {
  TQtFormDialogs dialogs;
  TMainForm& form = OpenWithBoard(&dialogs);
  QString text, title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  TOperator person(*Board, [&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    text = box->text();
    title = box->windowTitle();
    icon = box->icon();
    buttons = box->standardButtons();
    ClickAt(box->button(QMessageBox::Ok));
  });

  // What a lost port leaves for the next tick.
  form.PortLost("the port", "Input/output error", true);
  ASSERT_TRUE(WaitFor([&] { return person.Finished && !QApplication::activeModalWidget(); }));

  EXPECT_EQ(person.Seen.size(), 1u);
  EXPECT_EQ(person.MaskWhileOpen, 0u);
  EXPECT_EQ(text, "COM Port lost.");
  EXPECT_EQ(title, "Error");
  EXPECT_EQ(icon, QMessageBox::Critical);
  EXPECT_EQ(buttons, QMessageBox::Ok);
}

TEST_F(RealDialogs, AnAdapterLostAgainWhileItsBoxIsUpUpdatesThatBoxInsteadOfStackingAnother) {
  TQtFormDialogs dialogs;
  TMainForm& form = OpenWithBoard(&dialogs);
  QString detail;
  TOperator person(*Board, [&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    // Pulled and returned twice more while nobody is at the screen.
    form.PortLost("the port", "second loss", true);
    form.PortLost("the port", "third loss", false);
    // A second box would open inside this one, and the operator would see it here.
    WaitFor([&] { return box->informativeText().contains("third loss"); });
    detail = box->informativeText();
    ClickAt(box->button(QMessageBox::Ok));
  });
  form.PortLost("the port", "first loss", true);
  ASSERT_TRUE(WaitFor([&] { return person.Finished && !QApplication::activeModalWidget(); }));
  EXPECT_EQ(person.Seen.size(), 1u) << "one box for the whole outage";
  EXPECT_TRUE(detail.contains("third loss")) << detail.toStdString();
  EXPECT_TRUE(detail.contains("not opened again by itself")) << detail.toStdString();
}

// News of the port goes into the port's own box, also when another box has opened over it.
TEST_F(RealDialogs, NewWordsGoToTheBoxOfTheirTopicOnly) {
  TQtFormDialogs dialogs;
  QMessageBox* portBox = nullptr;
  QMessageBox* otherBox = nullptr;
  QString portText, otherText;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box)
      return;
    if (!portBox) {
      portBox = box;
      // Another box opens over the port's.
      QTimer::singleShot(0, [&] {
        dialogs.ShowMessage(nullptr, {QMessageBox::Warning, "Image", "The image is gone.", {}});
      });
    } else if (box != portBox && !otherBox) {
      otherBox = box;
      dialogs.UpdateMessage({QMessageBox::Information, "Port", "COM Port back.", {}, 1});
      portText = portBox->text();
      otherText = otherBox->text();
      ClickAt(otherBox->button(QMessageBox::Ok));
    } else if (box == portBox && otherBox) {
      ClickAt(portBox->button(QMessageBox::Ok));
    }
  });
  watch.start(5);
  dialogs.ShowMessage(nullptr, {QMessageBox::Critical, "Error", "COM Port lost.", {}, 1});
  EXPECT_EQ(portText, "COM Port back.");
  EXPECT_EQ(otherText, "The image is gone.");
}

// The box about a pulled adapter, still open when the adapter is back, says it is back rather
// than go on telling of the loss.
TEST_F(RealDialogs, TheBoxOfALostPortSaysSoOnceThePortIsBack) {
  TQtFormDialogs dialogs;
  std::string reason;
  ASSERT_TRUE(Pty.Open(reason)) << reason;
  const std::filesystem::path byId = Images.Path() / "usb-FTDI_FT232R_A1B2-if00-port0";
  std::filesystem::create_symlink(Pty.DevicePath(), byId);
  StoreSettings(Q(byId), 1, 200, 200);
  TMainForm& form = Open(&dialogs);
  ASSERT_TRUE(PortOpen(form));

  TPseudoTerminal returned;
  QString lost, back, backDetail;
  bool done = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || done)
      return;
    done = true;
    lost = box->text();
    // Plugged in again while the box is up: the window opens it by itself.
    ASSERT_TRUE(returned.Open(reason)) << reason;
    std::filesystem::remove(byId);
    std::filesystem::create_symlink(returned.DevicePath(), byId);
    EXPECT_TRUE(PassUntil([&] { return PortOpen(form); }, 2000));
    back = box->text();
    backDetail = box->informativeText();
    ClickAt(box->button(QMessageBox::Ok));
  });
  watch.start(5);
  Pty.Close();  // pulled out
  ASSERT_TRUE(WaitFor([&] { return done && !QApplication::activeModalWidget(); }));
  EXPECT_EQ(lost, "COM Port lost.");
  EXPECT_EQ(back, "COM Port back.");
  EXPECT_EQ(backDetail, Q(byId) + " is open again and served at 460800 bps.");
  ASSERT_TRUE(Quiet(form));
  TBoardClient board(returned.Controller(), 10000);
  EXPECT_EQ(AsBoard([&] { return MaskOf(board.Stat(0, false, 0)); }), 0u);
}

TEST_F(RealDialogs, OpenDialogOffersDiskImagesAddsTheSuffixAndTheBoardIsServedMeanwhile) {
  TQtFormDialogs dialogs;
  TMainForm& form = OpenWithBoard(&dialogs);
  const auto image = Images.SizedFile("typed.dsk", 300000);
  Images.SizedFile("typed", 10);  // the name as typed, which is not what the dialog picks

  QStringList filters;
  QString activeFilter, suffix;
  QFileDialog::FileMode mode = QFileDialog::AnyFile;
  TOperator person(*Board, [&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    filters = dialog->nameFilters();
    activeFilter = dialog->selectedNameFilter();
    suffix = dialog->defaultSuffix();
    mode = dialog->fileMode();
    // Typed without the extension.
    Choose(dialog, Q(Images.Path()), QStringLiteral("typed"));
  });
  ClickAt(Find<QPushButton>("btnLoad", 3));
  ASSERT_TRUE(person.Finished);

  EXPECT_EQ(person.MaskWhileOpen, 0u);  // answered while the dialog was up, before the mount
  EXPECT_EQ(filters, QStringList({"Disk Image Files (*.dsk)", "All Files (*)"}));
  EXPECT_EQ(activeFilter, "Disk Image Files (*.dsk)");
  EXPECT_EQ(suffix, "dsk");
  EXPECT_EQ(mode, QFileDialog::ExistingFile);
  EXPECT_TRUE(form.DriveTable().IsMounted(3));
  EXPECT_EQ(DescriptorsOpenOn(image), 1);
  EXPECT_EQ(Find<QLineEdit>("txtFile", 3)->text(), Q(image));
  EXPECT_EQ(BoardStat(3, true, 1), 0x0008u);
}

TEST_F(RealDialogs, CancelledOpenDialogStartsWhereTheLastOneEnded) {
  TQtFormDialogs dialogs;
  TMainForm& form = OpenWithBoard(&dialogs);
  const auto image = Images.SizedFile("first.dsk", 1000);
  {
    TOperator person(*Board, [&](QWidget* modal) {
      Choose(qobject_cast<QFileDialog*>(modal), Q(Images.Path()), QStringLiteral("first.dsk"));
    });
    ClickAt(Find<QPushButton>("btnLoad", 0));
    ASSERT_TRUE(person.Finished);
  }
  ASSERT_TRUE(form.DriveTable().IsMounted(0));

  QString folder;
  TOperator person(*Board, [&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    folder = dialog->directory().absolutePath();
    dialog->reject();
  });
  ClickAt(Find<QPushButton>("btnLoad", 1));
  ASSERT_TRUE(person.Finished);
  EXPECT_EQ(folder, Q(std::filesystem::canonical(Images.Path())));
  EXPECT_FALSE(form.DriveTable().IsMounted(1));
  EXPECT_EQ(Find<QLineEdit>("txtFile", 1)->text(), "");
}

}  // namespace
}  // namespace vorlane::test

namespace vorlane::test {
namespace {

// The real save dialog of "New blank image…", driven as a person: the size chosen in its list
// of file types with the mouse, a name typed, Save clicked. A name that exists is replaced only
// once the dialog's own question has had its Yes; No leaves the file as it was.
TEST_F(RealDialogs, NewBlankImageAsksBeforeReplacingAFileAndMakesTheSizeChosen) {
  TQtFormDialogs dialogs;
  TMainForm& form = OpenWithBoard(&dialogs);
  const Bytes before = Pattern(1000, 1);
  const auto old = Images.File("old.dsk", before);

  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "Yes" : "No");
    QStringList filters;
    QString activeFilter, question;
    int step = 0;
    QTimer watch;
    // Each step is played from a timer's turn of its own: a step may open the next modal
    // window, whose loop runs inside it, and the watch must be free to see that window.
    auto play = [](std::function<void()> step) { QTimer::singleShot(0, std::move(step)); };
    QObject::connect(&watch, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* dialog = qobject_cast<QFileDialog*>(modal); dialog && step == 0) {
        step = 1;
        play([&, dialog] {
          filters = dialog->nameFilters();
          activeFilter = dialog->selectedNameFilter();
          dialog->setDirectory(Q(Images.Path()));
          ChooseInList(dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")),
                       filters.value(0));
          auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
          ClickAt(field);
          field->clear();
          QTest::keyClicks(field, QStringLiteral("old"));
          QTest::keyClick(field, Qt::Key_Return);
        });
      } else if (auto* box = qobject_cast<QMessageBox*>(modal); box && step == 1) {
        step = 2;
        question = box->text();
        play(
            [box, replace] { ClickAt(box->button(replace ? QMessageBox::Yes : QMessageBox::No)); });
      } else if (auto* again = qobject_cast<QFileDialog*>(modal); again && step == 2) {
        // After No the dialog is still up, for another name: the person gives up.
        step = 3;
        play([again] {
          auto* buttons = again->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
          ClickAt(buttons->button(QDialogButtonBox::Cancel));
        });
      }
    });
    watch.start(5);
    RightClickAt(Find<QWidget>("bvlDisk", 2), QPoint(440, 95));
    ASSERT_TRUE(WaitFor([] { return OpenMenu() != nullptr; }));
    ASSERT_TRUE(ChooseInMenu(QStringLiteral("New blank image\u2026")));
    ASSERT_TRUE(WaitFor([&] { return QApplication::activeModalWidget() == nullptr && step >= 2; }));
    watch.stop();

    ASSERT_EQ(filters.size(), 3);
    EXPECT_TRUE(filters[0].startsWith("35-track")) << filters[0].toStdString();
    EXPECT_TRUE(activeFilter.startsWith("77-track")) << activeFilter.toStdString();
    EXPECT_TRUE(question.contains("old.dsk")) << question.toStdString();
    if (replace) {
      EXPECT_EQ(ReadFile(old), Bytes(35 * 4384, 0));
      EXPECT_TRUE(form.DriveTable().IsMounted(2));
      EXPECT_EQ(QFileInfo(Find<QLineEdit>("txtFile", 2)->text()).canonicalFilePath(),
                Q(std::filesystem::canonical(old)));
    } else {
      EXPECT_EQ(step, 3) << "the dialog did not stay for another name";
      EXPECT_EQ(ReadFile(old), before);
      EXPECT_FALSE(form.DriveTable().IsMounted(2));
    }
  }
}

// A port name far longer than any screen typed into the port box: its error box stays within the
// screen, the name shortened in its middle so that both of its ends still show.
TEST_F(RealDialogs, TheBoxForAVeryLongPortNameStaysWithinTheScreen) {
  TQtFormDialogs dialogs;
  OpenWithBoard(&dialogs);
  const QString name = QStringLiteral("/dev/serial/by-id/usb-") + QString(3000, QChar(u'x')) +
                       QStringLiteral("-if00-port0");
  // The window leaves its port for the one chosen, so the board's poll meanwhile goes unanswered.
  Board->SetTimeout(200);
  QRect box, screen;
  QString detail;
  TOperator person(*Board, [&](QWidget* modal) {
    auto* message = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(message, nullptr);
    box = message->frameGeometry();
    screen = message->screen()->availableGeometry();
    detail = message->informativeText();
    ClickAt(message->button(QMessageBox::Ok));
  });
  auto* ports = Find<QComboBox>("ComPorts");
  ClickAt(ports->lineEdit());
  ports->lineEdit()->selectAll();
  ports->lineEdit()->insert(name);
  QTest::keyClick(ports->lineEdit(), Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return person.Finished && !QApplication::activeModalWidget(); }));
  EXPECT_LE(box.width(), screen.width()) << detail.size() << " characters of detail";
  EXPECT_LE(box.height(), screen.height());
  const std::string shown = detail.left(300).toStdString();
  EXPECT_TRUE(detail.startsWith("/dev/serial/by-id/usb-xxx")) << shown;
  EXPECT_TRUE(detail.contains(QStringLiteral("\u2026"))) << shown;
  EXPECT_TRUE(detail.contains("xxx-if00-port0")) << shown;
}

}  // namespace
}  // namespace vorlane::test
