/*
 * Opens the file by its UTF-8 name, checks its kind and size, then reads it with one call into a
 * buffer of that size. Contents are left empty whenever the result is false.
 */
#include "small_file.h"

#include <windows.h>

#include <cstdint>
#include <vector>

namespace vorlane {

bool ReadSmallFile(const std::string& path, std::size_t limit, std::string& contents,
                   std::string& reason) {
  contents.clear();
  // This call only measures; the -1 makes it count the closing null, so "a.txt" gives 6.
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  std::vector<wchar_t> name(static_cast<std::size_t>(size > 0 ? size : 1));
  ::MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, name.data(), size);
  const HANDLE file = ::CreateFileW(name.data(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    reason = "cannot open it (Windows error " + std::to_string(::GetLastError()) + ")";
    return false;
  }
  bool ok = true;
  LARGE_INTEGER length{};
  // Checked before the size, so that a pipe or a console is turned away without a read.
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    reason = "not a regular file";
    ok = false;
  } else if (!::GetFileSizeEx(file, &length) ||
             static_cast<std::uint64_t>(length.QuadPart) > limit) {
    reason = "larger than " + std::to_string(limit) + " bytes";
    ok = false;
  } else {
    contents.resize(static_cast<std::size_t>(length.QuadPart));
    DWORD got = 0;
    // An empty file needs no read; for others, fewer bytes than the measured size count as
    // failure.
    ok = contents.empty() ||
         (::ReadFile(file, contents.data(), static_cast<DWORD>(contents.size()), &got, nullptr) &&
          got == contents.size());
    if (!ok)
      reason = "cannot read it (Windows error " + std::to_string(::GetLastError()) + ")";
  }
  ::CloseHandle(file);
  if (!ok)
    contents.clear();
  return ok;
}

}  // namespace vorlane
