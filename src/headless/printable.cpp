/*
 * Escapes text one byte at a time.
 */
#include "printable.h"

#include <cstdio>

namespace vorlane {

std::string Printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // As a signed char, a UTF-8 byte from 0x80 up would be negative and pass the test below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace vorlane
