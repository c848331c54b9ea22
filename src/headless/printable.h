// Text from outside (file names, the system's reasons) made safe to print on one line.
#pragma once

#include <string>

namespace vorlane {

// Control characters written as \xNN: a file named with a newline or an escape sequence must not
// make a log line of its own or move a terminal's cursor.
std::string Printable(const std::string& text);

}  // namespace vorlane
