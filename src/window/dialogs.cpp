#include "dialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

namespace vorlane {

namespace {

// A box wraps its text only between words, so one word longer than the screen is wide (a port
// name typed in, a path) would make the box so: such a word keeps both its ends, which tell it
// apart, and loses its middle. So does a text too long for any screen.
QString FittedForBox(const QString& text) {
  constexpr qsizetype LongestWord = 72;
  constexpr qsizetype LongestText = 2000;
  const QChar ellipsis(u'\u2026');
  QString fitted;
  qsizetype at = 0;
  while (at < text.size()) {
    qsizetype end = at;
    while (end < text.size() && !text[end].isSpace())
      ++end;
    const qsizetype length = end - at;
    if (length > LongestWord)
      fitted += text.mid(at, LongestWord / 2) + ellipsis +
                text.mid(end - (LongestWord / 2 - 1), LongestWord / 2 - 1);
    else
      fitted += text.mid(at, length);
    while (end < text.size() && text[end].isSpace())
      fitted += text[end++];
    at = end;
  }
  if (fitted.size() > LongestText)
    fitted = fitted.left(LongestText / 2) + ellipsis + fitted.right(LongestText / 2 - 1);
  return fitted;
}

}  // namespace

std::optional<QString> TQtFormDialogs::OpenFile(QWidget* parent, const TOpenRequest& request) {
  QFileDialog dialog(parent, request.Title, request.Folder);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // A name that does not exist is answered by the dialog itself, not by a failed mount later.
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters(request.Filters);
  if (!request.Filters.isEmpty())
    dialog.selectNameFilter(request.Filters.first());
  dialog.setDefaultSuffix(request.DefaultSuffix);
  dialog.selectFile(request.FileName);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return std::nullopt;
  return dialog.selectedFiles().first();
}

std::optional<TSaveAnswer> TQtFormDialogs::SaveFile(QWidget* parent, const TSaveRequest& request) {
  QFileDialog dialog(parent, request.Title, request.Folder);
  // The dialog asks before a name that exists is taken (its default).
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters(request.Filters);
  if (request.Filter >= 0 && request.Filter < request.Filters.size())
    dialog.selectNameFilter(request.Filters[request.Filter]);
  dialog.setDefaultSuffix(request.DefaultSuffix);
  dialog.selectFile(request.FileName);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return std::nullopt;
  TSaveAnswer answer{dialog.selectedFiles().first(),
                     static_cast<int>(request.Filters.indexOf(dialog.selectedNameFilter()))};
  if (answer.Filter < 0)
    answer.Filter = request.Filter;
  return answer;
}

bool TQtFormDialogs::Ask(QWidget* parent, const TQuestion& question) {
  QMessageBox box(QMessageBox::Question, question.Title, FittedForBox(question.Text),
                  QMessageBox::Yes | QMessageBox::No, parent);
  box.setDefaultButton(QMessageBox::Yes);
  box.setInformativeText(FittedForBox(question.Detail));
  return box.exec() == QMessageBox::Yes;
}

bool TQtFormDialogs::ShowFolder(const QString& folder) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void TQtFormDialogs::ShowMessage(QWidget* parent, const TMessage& message) {
  QMessageBox box(message.Icon, message.Title, FittedForBox(message.Text), QMessageBox::Ok, parent);
  box.setInformativeText(FittedForBox(message.Detail));
  // Boxes may nest (one opened while another is up): each is known by its topic until it closes.
  Showing.emplace_back(message.Topic, &box);
  box.exec();
  Showing.pop_back();
}

void TQtFormDialogs::UpdateMessage(const TMessage& message) {
  if (message.Topic == 0)
    return;
  for (auto open = Showing.rbegin(); open != Showing.rend(); ++open) {
    if (open->first == message.Topic) {
      QMessageBox* box = open->second;
      box->setIcon(message.Icon);
      box->setWindowTitle(message.Title);
      box->setText(FittedForBox(message.Text));
      box->setInformativeText(FittedForBox(message.Detail));
      return;
    }
  }
}

}  // namespace vorlane
