#include "image_lock.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace vorlane {

namespace {

struct THolder {
  std::intptr_t Handle = 0;
  bool Writes = false;
};

// The holders of one file in this process and which of them carries the lock.
struct THold {
  std::vector<THolder> Holders;
  std::intptr_t Locker = 0;
  TLockKind Kind = TLockKind::Shared;
};

using TKey = std::pair<std::uint64_t, std::uint64_t>;

// A file whose identity the system cannot tell shares its lock with nobody: it is its own key.
TKey KeyOf(const TFileId& id, std::intptr_t handle) {
  if (id == TFileId{})
    return {~std::uint64_t{0}, static_cast<std::uint64_t>(handle)};
  return {id.Device, id.Inode};
}

std::mutex Guard;
std::map<TKey, THold>& Holds() {
  static std::map<TKey, THold> holds;
  static long owner = CurrentProcess();
  if (const long now = CurrentProcess(); now != owner) {
    holds.clear();
    owner = now;
  }
  return holds;
}

TLockKind Needed(const THold& hold) {
  const bool writes = std::any_of(hold.Holders.begin(), hold.Holders.end(),
                                  [](const THolder& holder) { return holder.Writes; });
  return writes ? TLockKind::Exclusive : TLockKind::Shared;
}

}  // namespace

bool HoldImageLock(const TFileId& id, std::intptr_t handle, bool writes, std::string& reason) {
  const std::lock_guard<std::mutex> guarded(Guard);
  const TLockKind wanted = writes ? TLockKind::Exclusive : TLockKind::Shared;
  auto& holds = Holds();
  const TKey key = KeyOf(id, handle);
  auto found = holds.find(key);
  if (found == holds.end()) {
    if (!PlaceImageLock(handle, wanted, false, reason))
      return false;
    holds[key] = THold{{{handle, writes}}, handle, wanted};
    return true;
  }
  THold& hold = found->second;
  // A writer joining readers needs the file to itself: another program may be reading it.
  if (wanted == TLockKind::Exclusive && hold.Kind == TLockKind::Shared) {
    if (!PlaceImageLock(hold.Locker, TLockKind::Exclusive, true, reason))
      return false;
    hold.Kind = TLockKind::Exclusive;
  }
  hold.Holders.push_back({handle, writes});
  return true;
}

void ReleaseImageLock(const TFileId& id, std::intptr_t handle) {
  const std::lock_guard<std::mutex> guarded(Guard);
  auto& holds = Holds();
  const auto found = holds.find(KeyOf(id, handle));
  if (found == holds.end())
    return;
  THold& hold = found->second;
  std::erase_if(hold.Holders, [handle](const THolder& holder) { return holder.Handle == handle; });
  if (hold.Holders.empty()) {
    RemoveImageLock(handle);
    holds.erase(found);
    return;
  }
  const TLockKind needed = Needed(hold);
  // Should another program take the file in the moment between, the holders left go on
  // unlocked: what they hold is open already, and nothing better can be done for it.
  std::string untold;
  if (hold.Locker == handle) {
    RemoveImageLock(handle);
    hold.Locker = hold.Holders.front().Handle;
    PlaceImageLock(hold.Locker, needed, false, untold);
  } else if (needed != hold.Kind) {
    PlaceImageLock(hold.Locker, needed, true, untold);
  }
  hold.Kind = needed;
}

}  // namespace vorlane
