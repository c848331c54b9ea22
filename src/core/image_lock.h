// One image, one server. Every image this process has open is locked with an advisory lock on
// its open file, which the system drops when the process ends however it ends: shared while
// only read, exclusive while written, so that a second server (another vorlane-headless, a
// window, or the same file reached by another path) is refused it and told who holds it. Two
// drives of one server may still hold one file (with a warning), and a check may open a drive's
// file again: within the process the file's holders share one lock, placed on one of them.
#pragma once

#include <cstdint>
#include <string>

#include "image_file.h"

namespace vorlane {

enum class TLockKind { Shared, Exclusive };

// The platform's part (image_file_posix.cpp, image_file_windows.cpp). Places a lock of `kind` on
// the open file without waiting; `converting` when the handle holds the other kind already.
// False, with who holds the file ("locked by ..."), when another program's lock is in the way;
// a converting handle then keeps the lock it had.
bool PlaceImageLock(std::intptr_t handle, TLockKind kind, bool converting, std::string& reason);
// Takes the handle's lock away before it is closed, so that another holder can take it at once.
void RemoveImageLock(std::intptr_t handle);
// This process's number: a child made by fork() is another process, which holds none of its
// parent's images.
long CurrentProcess();

// The lock of file `id` for one more holder, `handle`, which writes or only reads. False, with
// why, when another program's lock is in the way; nothing is held then.
bool HoldImageLock(const TFileId& id, std::intptr_t handle, bool writes, std::string& reason);
// The holder goes (before its handle is closed): the lock moves to another holder of the file,
// becomes shared once no holder writes, and goes with the last.
void ReleaseImageLock(const TFileId& id, std::intptr_t handle);

}  // namespace vorlane
