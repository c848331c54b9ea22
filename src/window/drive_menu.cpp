// The drive's own menu, a part of the drive actions: each entry is what a button or an action of
// theirs does, enabled as the drive's state lets it be.
#include <QMenu>

#include "drive_actions.h"

namespace vorlane {

void TDriveActions::ShowMenu(int drive, const QPoint& where) {
  if (Closed)
    return;
  const TPanelView view = View(drive);
  auto* menu = new QMenu(&Form);
  menu->setObjectName(QStringLiteral("mnuDisk%1").arg(drive));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // Each entry has its first letter as its key, for the keyboard.
  // Each choice runs once the menu is gone, as a click on the button would: a dialog it opens
  // must not open inside the menu's own handling of the mouse.
  auto later = [this](std::function<void()> job) {
    return [this, job = std::move(job)] {
      QMetaObject::invokeMethod(
          this,
          [this, job] {
            if (!Closed)
              job();
          },
          Qt::QueuedConnection);
    };
  };
  QAction* load =
      menu->addAction(QStringLiteral("&Load\u2026"), this, later([this, drive] { Load(drive); }));
  load->setEnabled(view.LoadEnabled);
  QAction* unload =
      menu->addAction(QStringLiteral("&Unload"), this, later([this, drive] { Unload(drive); }));
  unload->setEnabled(view.UnloadEnabled);
  menu->addSeparator();
  QAction* blank = menu->addAction(QStringLiteral("&New blank image\u2026"), this,
                                   later([this, drive] { NewBlankImage(drive); }));
  // An image on its way in fills the drive.
  blank->setEnabled(view.LoadEnabled);
  QAction* protect = menu->addAction(QStringLiteral("&Write-protect"));
  protect->setCheckable(true);
  protect->setChecked(view.WriteProtected);
  protect->setEnabled(!Mounts.Changing(drive));
  connect(protect, &QAction::toggled, this,
          later([this, drive, wanted = !view.WriteProtected] { SetWriteProtect(drive, wanted); }));
  menu->addSeparator();
  QAction* folder = menu->addAction(QStringLiteral("&Open the image's folder"), this,
                                    later([this, drive] { ShowImageFolder(drive); }));
  folder->setEnabled(Mounts.Holding(drive).has_value());
  menu->popup(where);
}

}  // namespace vorlane
