// The file dialog and the message boxes the window opens. They sit behind an interface so that
// tests and tools answer them without a person; TQtFormDialogs shows the real ones.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <optional>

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
};

// A box with one OK button.
struct TMessage {
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  QString Title;
  QString Text;
  // What went wrong in the system's words, and what to do about it, under the main text.
  QString Detail;
};

class IFormDialogs {
 public:
  virtual ~IFormDialogs() = default;

  // Both are modal and return only when the operator is done; the window's timer keeps
  // ticking meanwhile. OpenFile gives the chosen path, or nothing when the operator cancels.
  virtual std::optional<QString> OpenFile(QWidget* parent, const TOpenRequest& request) = 0;
  virtual void ShowMessage(QWidget* parent, const TMessage& message) = 0;
  // Puts new words into the box ShowMessage has open, if any, rather than opening another.
  virtual void UpdateMessage(const TMessage& message) = 0;
};

class TQtFormDialogs final : public IFormDialogs {
 public:
  std::optional<QString> OpenFile(QWidget* parent, const TOpenRequest& request) override;
  void ShowMessage(QWidget* parent, const TMessage& message) override;
  void UpdateMessage(const TMessage& message) override;

 private:
  // The box ShowMessage has open, while it is open.
  QMessageBox* Showing = nullptr;
  // The next Open dialog starts where the last one ended, as operators load several images
  // from one folder.
  QString LastFolder;
};

}  // namespace vorlane
