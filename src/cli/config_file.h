// A program's options kept in a file: an INI file whose keys are the long options' names. It is
// read as lines, and turned into arguments by TSharedOptions, which knows the options.
#pragma once

#include <QString>

#include <vector>

namespace vorlane {

struct TConfigEntry {
  QString Section;  // empty before the first [section]
  QString Key;
  QString Value;
  bool HasValue = false;  // `key = value`, or a bare `key`
  int Line = 0;
};

// Reads `path`: `key = value` and bare `key` lines, `[section]` headers, blank lines, and
// comments on lines of their own starting with # or ; (a value may hold either, as paths may).
// Whitespace around keys and values goes; a value in double quotes keeps its own. False, with
// `reason` saying what and where in one line ("FILE:LINE: ..."), when the file cannot be read
// or a line is none of these.
bool ReadConfigFile(const QString& path, std::vector<TConfigEntry>& entries, QString& reason);

}  // namespace vorlane
