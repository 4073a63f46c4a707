#include "msgbase/base_lock.h"

#include "base/shared_file.h"

namespace tavrino {

IoResult BaseLock::Holder::takeLock(Host& host, std::uint32_t offset, std::uint32_t length) {
  File* file = lockFile();
  if (file == nullptr) return kIoBadHandle;
  return lockRangeRetry(host, *file, offset, length);
}

IoResult BaseLock::Holder::giveLock(std::uint32_t offset, std::uint32_t length) {
  File* file = lockFile();
  if (file == nullptr) return kIoBadHandle;
  return unlockRange(*file, offset, length);
}

IoResult BaseLock::Holder::lockTaken(bool& /*held*/) { return kIoOk; }

IoResult BaseLock::Holder::writeBack() { return kIoOk; }

IoResult BaseLock::lock(Host& host) {
  if (depth_ > 0) {
    ++depth_;
    return kIoOk;
  }
  if (const IoResult taken = holder_.takeLock(host, offset_, length_); taken != kIoOk) {
    return taken;
  }
  // Counted before lockTaken, which may call what looks at the lock.
  depth_ = 1;
  bool held = true;
  if (const IoResult read = holder_.lockTaken(held); read != kIoOk) {
    // Nobody would ever give up a lock reported as not taken.
    if (held && depth_ > 0) (void)holder_.giveLock(offset_, length_);
    depth_ = 0;
    return read;
  }
  return kIoOk;
}

IoResult BaseLock::unlock() {
  if (depth_ <= 0) return kIoLockViolation;
  if (depth_ > 1) {
    --depth_;
    return kIoOk;
  }
  // The record goes out before the lock is given up, so that the next
  // writer reads ours.
  const IoResult written = holder_.writeBack();
  depth_ = 0;
  const IoResult released = holder_.giveLock(offset_, length_);
  return released != kIoOk ? released : written;
}

IoResult BaseLock::release() {
  if (depth_ <= 0) return kIoOk;
  depth_ = 0;
  return holder_.giveLock(offset_, length_);
}

}  // namespace tavrino
