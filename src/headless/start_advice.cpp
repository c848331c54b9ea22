#include "start_advice.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vorlane {

std::string ShellWord(const std::string& given) {
  // A name that starts with '-' would be taken for an option of the command it is pasted into.
  const std::string text = given.starts_with('-') ? "./" + given : given;
  bool plain = !text.empty();
  for (char c : text) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ':' ||
                      c == ',' || c == '@' || c == '%' || c == '=';
    plain = plain && safe;
  }
  if (plain)
    return text;
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string MountFailureHint(int drive, const std::string& path, bool writeProtected) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT)
      return "";
    // The server never makes an image itself, so that a mistyped path does not become a new
    // blank disk; the operator makes one on purpose.
    return "; to make a blank 77-track image: truncate -s " + std::to_string(BlankImageBytes) +
           " " + ShellWord(path) +
           " (other sizes: /usr/share/doc/vorlane-headless/guide.md, \"Images\")";
  }
  if (!writeProtected && S_ISREG(st.st_mode) &&
      ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0))
    return "; to serve it read-only, add --write-protect " + std::to_string(drive);
  return "";
}

std::string EmptyImageWarning(int drive, const std::string& path) {
  return "vorlane-headless: warning: drive " + std::to_string(drive) + ": " + path +
         " is empty (0 bytes), so the board can read nothing from it; a blank 77-track image "
         "is made with: truncate -s " +
         std::to_string(BlankImageBytes) + " " + ShellWord(path);
}

std::string NoDrivesWarning() {
  return "vorlane-headless: warning: no --drive given, so the board sees no disk; serving "
         "anyway. Start it with --drive N=PATH for each image";
}

}  // namespace vorlane
