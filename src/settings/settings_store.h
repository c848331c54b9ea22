// The port, speed and window position remembered between runs (what each drive held is kept
// beside them: remembered_drives.h).
//
// Where they live: on Windows the registry key HKEY_CURRENT_USER\Software\Kestrova, section key
// "Vorlane_Server", as REG_SZ values; on Linux the INI file Kestrova/Vorlane_Server.conf under the
// user's configuration folder ($XDG_CONFIG_HOME, normally ~/.config), group [Vorlane_Server]; on
// macOS the user's preferences, domain com.kestrova.Vorlane_Server. Every value is kept as text,
// so a file or key written by hand reads the same as one written by the program.
#pragma once

#include <optional>

#include <QString>

namespace vorlane {

struct TSettings {
  QString ComName = QStringLiteral("COM1");
  // Index into the speed list; the window decides what an index outside it means.
  int BaudIndex = 0;
  int FormTop = 200;
  int FormLeft = 200;
};

// Each value is the stored one, or its default when the value, the section or the whole store is
// missing or unreadable, or when an integer's text is not a number.
TSettings LoadSettings();

// Writes "ComName" only when comName is not empty, "BaudIndex" only when an index is given, and
// always "FormTop" and "FormLeft", all as text. False when the store could not be written, with
// the message for the operator in `reason`: "Failed to create key Vorlane_Server" when the store
// itself cannot be created or opened for writing, "Failed to set data for '<name>'" when it
// refuses the values.
[[nodiscard]] bool SaveSettings(const QString& comName, std::optional<int> baudIndex, int formTop,
                                int formLeft, QString& reason);

// Reads an integer as it is kept in the store. Text longer than two characters that begins with
// "0x" or "0X" is hexadecimal digits after the prefix, with no sign. Anything else is an optional
// "+" or "-", then either decimal digits or "$" and hexadecimal digits, so "-$3" is -3 and "$-3"
// is not a number. Text that is not a number in this form, or lies outside int, gives fallback;
// hexadecimal is a magnitude like decimal, so "$FFFFFFFF" is out of range rather than -1.
int ParseStoredInt(const QString& text, int fallback);

}  // namespace vorlane
