// Where the remembered values live and how they are read and written, for the two kinds kept
// there (the window's four values, and what each drive held): one section of the platform's
// per-user store, every value kept as text.
#pragma once

#include <QSettings>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vorlane::settings_place {

// Whether each file opening the store reads (the section's, and the organisation's beside its
// folder) is nothing or a file to read. QSettings reads them as it is made, and a FIFO or a
// device there (damage, or a prank) would hang the window before it ever showed; such a store is
// treated as unreadable and is not written.
bool StoreIsAFileOrNothing();

// A fresh store per call, opened on the section, so a value changed by hand between runs, or by
// another copy of the program, is never hidden behind one read earlier.
std::unique_ptr<QSettings> OpenStore();

// The value's text, or nothing when there is no such value.
std::optional<QString> StoredText(const QSettings& store, const QString& name);

// What to write: each value with its text, or with nothing to remove it.
using TValues = std::vector<std::pair<QString, std::optional<QString>>>;

// Writes the values, in order, as one write: all of them land or none (a file store writes its
// file anew beside the old one, which stays on failure; the registry has the values written
// before a refused one put back). False, with the operator's message in `reason`, when they could
// not be written: "Failed to create key Vorlane_Server" when the store itself cannot be created
// or opened for writing, "Failed to set data for '<name>'" when it refuses a value.
bool WriteValues(const TValues& values, QString& reason);

}  // namespace vorlane::settings_place
