// A small file replaced whole or not at all, for state that must survive a power cut: the new
// contents go to a temporary file beside it, onto the device, and are renamed over the old name,
// and the folder's new entry is put on the device too. A reader, or the next start after a
// crash, finds the old file or the new one, never a mixture or half of one.
#pragma once

#include <string>
#include <string_view>

#include "device_sync.h"

namespace vorlane {

// False, with the system's reason in `reason` and the old file as it was, on failure. The file
// is readable and writable by its owner alone. The new file and then the folder go to the
// device through `sync`; should the folder's fail, the new contents are under the name already
// but may not stay there after a power cut, and that is the failure told.
bool ReplaceFileAtomically(const std::string& path, std::string_view contents, std::string& reason,
                           const TDeviceSync& sync = SystemSync);

}  // namespace vorlane
