#include "usb_adapters.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace vorlane {

std::vector<std::string> UsbSerialAdapters(const std::string& folder) {
  std::vector<std::string> adapters;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir)
    return adapters;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    const std::string path = folder + "/" + name;
    // A link left behind for a device already gone leads nowhere, and is no adapter.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
      adapters.push_back(path);
  }
  ::closedir(dir);
  std::sort(adapters.begin(), adapters.end());
  return adapters;
}

}  // namespace vorlane
