// Each kind of remembered value read from a store already opened on the section, and made into
// values to write: the pieces that let the window read both kinds in one go and write them as
// one write, and that each kind's own load and save are made of.
#pragma once

#include <QSettings>
#include <QString>

#include <optional>
#include <vector>

#include "remembered_drives.h"
#include "settings_place.h"
#include "settings_store.h"

namespace vorlane {

TSettings ReadSettings(const QSettings& store);
// "ComName" only when comName is not empty, "BaudIndex" only when given, then "FormTop" and
// "FormLeft".
void AddSettingsValues(settings_place::TValues& values, const QString& comName,
                       std::optional<int> baudIndex, int formTop, int formLeft);

std::vector<TRememberedDrive> ReadRememberedDrives(const QSettings& store, int count);
void AddDriveValues(settings_place::TValues& values, const std::vector<TRememberedDrive>& drives);

}  // namespace vorlane
