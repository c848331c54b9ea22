// Vorlane Serial Drive Server: one window, no command line of its own, no log.
#include <QApplication>

#include "dialogs.h"
#include "image_file.h"
#include "main.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  vorlane::IgnoreFileSizeSignal();
  vorlane::TQtFormDialogs dialogs;
  vorlane::TMainForm MainForm(dialogs);
  MainForm.show();
  return application.exec();
}
