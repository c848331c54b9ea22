// A small file of settings (a configuration, the remembered mounts, a password) read whole,
// safely: only a regular file is read, so a FIFO or a device named by mistake never holds the
// server up waiting (it is not even opened as one) and /dev/zero is not read without end.
#pragma once

#include <cstddef>
#include <string>

namespace vorlane {

// The file's bytes, at most `limit` of them. False with the reason (the system's words, "not a
// regular file", or "larger than N bytes") otherwise.
bool ReadSmallFile(const std::string& path, std::size_t limit, std::string& contents,
                   std::string& reason);

}  // namespace vorlane
