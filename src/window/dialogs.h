// The file dialogs, the message boxes and the file manager the window opens. They sit behind an
// interface so that tests and tools answer them without a person; TQtFormDialogs shows the real
// ones.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

class QWidget;

namespace vorlane {

struct TOpenRequest {
  QString Title;
  // Qt filter strings; the first is the one active when the dialog opens.
  QStringList Filters;
  // Added to a name typed without an extension.
  QString DefaultSuffix;
  // What the file-name field holds when the dialog opens.
  QString FileName;
  // The folder it opens in.
  QString Folder;
};

// A save dialog: the same, and the filter active when it opens. A name that exists is only
// taken once the operator has confirmed replacing it, as the platform's dialog asks.
struct TSaveRequest {
  QString Title;
  QStringList Filters;
  int Filter = 0;
  QString DefaultSuffix;
  QString FileName;
  QString Folder;
};

struct TSaveAnswer {
  QString Path;
  // Which of the request's filters was active when the operator chose.
  int Filter = 0;
};

// A question with Yes and No, Yes the default.
struct TQuestion {
  QString Title;
  QString Text;
  QString Detail;
};

// A box with one OK button.
struct TMessage {
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  QString Title;
  QString Text;
  // What went wrong in the system's words, and what to do about it, under the main text.
  QString Detail;
  // What the box is about, for news that may change while it is open (the port's): only a box
  // of the same topic takes newer words. 0: a box of its own.
  int Topic = 0;
};

class IFormDialogs {
 public:
  virtual ~IFormDialogs() = default;

  // Both are modal and return only when the operator is done; the window's timer keeps
  // ticking meanwhile. OpenFile gives the chosen path, or nothing when the operator cancels.
  virtual std::optional<QString> OpenFile(QWidget* parent, const TOpenRequest& request) = 0;
  virtual std::optional<TSaveAnswer> SaveFile(QWidget* parent, const TSaveRequest& request) = 0;
  // True for Yes.
  virtual bool Ask(QWidget* parent, const TQuestion& question) = 0;
  virtual void ShowMessage(QWidget* parent, const TMessage& message) = 0;
  // Puts new words into the open box of the message's topic, if any, rather than opening
  // another.
  virtual void UpdateMessage(const TMessage& message) = 0;
  // Shows the folder in the desktop's file manager; false when the desktop has none to offer.
  virtual bool ShowFolder(const QString& folder) = 0;
};

class TQtFormDialogs final : public IFormDialogs {
 public:
  std::optional<QString> OpenFile(QWidget* parent, const TOpenRequest& request) override;
  std::optional<TSaveAnswer> SaveFile(QWidget* parent, const TSaveRequest& request) override;
  bool Ask(QWidget* parent, const TQuestion& question) override;
  void ShowMessage(QWidget* parent, const TMessage& message) override;
  void UpdateMessage(const TMessage& message) override;
  bool ShowFolder(const QString& folder) override;

 private:
  // The boxes ShowMessage has open, innermost last, with their topics.
  std::vector<std::pair<int, QMessageBox*>> Showing;
};

}  // namespace vorlane
