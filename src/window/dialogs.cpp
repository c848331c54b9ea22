/*
 * Turns each request into a modal Qt box and hands back the operator's answer as a plain value;
 * folders go to the desktop instead. Opening and saving share one remembered folder, which moves
 * only when a file is chosen. A message box stays listed while its own event loop runs, so code
 * called from that loop can change its words.
 */
#include "dialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>

namespace vorlane {

std::optional<QString> TQtFormDialogs::OpenFile(QWidget* parent, const TOpenRequest& request) {
  QFileDialog dialog(parent, request.Title, LastFolder);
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
  const QString path = dialog.selectedFiles().first();
  LastFolder = QFileInfo(path).absolutePath();
  return path;
}

std::optional<TSaveAnswer> TQtFormDialogs::SaveFile(QWidget* parent, const TSaveRequest& request) {
  QFileDialog dialog(parent, request.Title, LastFolder);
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
  // indexOf gives -1 when the dialog's filter text matches none of the request's; the filter asked
  // for then counts as the one used.
  if (answer.Filter < 0)
    answer.Filter = request.Filter;
  LastFolder = QFileInfo(answer.Path).absolutePath();
  return answer;
}

bool TQtFormDialogs::Ask(QWidget* parent, const TQuestion& question) {
  QMessageBox box(QMessageBox::Question, question.Title, question.Text,
                  QMessageBox::Yes | QMessageBox::No, parent);
  box.setDefaultButton(QMessageBox::Yes);
  box.setInformativeText(question.Detail);
  // Escape counts as No, so only Yes gives true.
  return box.exec() == QMessageBox::Yes;
}

bool TQtFormDialogs::ShowFolder(const QString& folder) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void TQtFormDialogs::ShowMessage(QWidget* parent, const TMessage& message) {
  QMessageBox box(message.Icon, message.Title, message.Text, QMessageBox::Ok, parent);
  box.setInformativeText(message.Detail);
  // Boxes may nest (one opened while another is up): each is known by its topic until it closes.
  Showing.emplace_back(message.Topic, &box);
  // A box opened from this nested loop returns first, so the last entry is this box again when
  // exec() ends, and its pointer goes before the box does.
  box.exec();
  Showing.pop_back();
}

void TQtFormDialogs::UpdateMessage(const TMessage& message) {
  // Boxes of topic 0 are listed too; without this, one would take another's words.
  if (message.Topic == 0)
    return;
  // Innermost first: with open topics 1, 2, 1 the third box takes the words and the first keeps
  // its own.
  for (auto open = Showing.rbegin(); open != Showing.rend(); ++open) {
    if (open->first == message.Topic) {
      QMessageBox* box = open->second;
      box->setIcon(message.Icon);
      box->setWindowTitle(message.Title);
      box->setText(message.Text);
      box->setInformativeText(message.Detail);
      return;
    }
  }
}

}  // namespace vorlane
