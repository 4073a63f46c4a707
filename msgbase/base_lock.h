// BaseLock: the lock of a message base as lockBase and unlockBase give it,
// shared by every format that has one.
//
// Locks nest: each lock adds one, each unlock takes one away.  Only the
// outermost lock takes the format's lock (a byte range of one of its files,
// taken with the retries of base/shared_file.h, or the turn a format's
// writers take) and then has the format read its control record again,
// since other writers may have changed it; only the outermost unlock has
// the format write its control record back and then gives the lock up.  A
// lock that fails holds nothing; an unlock without a lock is refused.

#ifndef TAVRINO_MSGBASE_BASE_LOCK_H_
#define TAVRINO_MSGBASE_BASE_LOCK_H_

#include <cstdint>

#include "base/host.h"

namespace tavrino {

class BaseLock {
 public:
  // What a format does as its lock changes hands.
  class Holder {
   public:
    // The file that carries the lock's byte range; nullptr while none is open.
    virtual File* lockFile() { return nullptr; }
    // Takes the lock, waiting while another holder has it: by default the
    // byte range on lockFile().  On failure nothing is held.
    [[nodiscard]] virtual IoResult takeLock(Host& host, std::uint32_t offset,
                                            std::uint32_t length);
    // Gives the lock up: by default the byte range on lockFile().
    [[nodiscard]] virtual IoResult giveLock(std::uint32_t offset, std::uint32_t length);
    // Right after the lock was taken: reads the control record again and
    // puts right what an interrupted writer left.  A failure gives the lock
    // up, unless the format says it holds it no longer (held false).
    [[nodiscard]] virtual IoResult lockTaken(bool& held);
    // Before the outermost unlock gives the lock up: writes the control
    // record back.  A failure is reported; the lock is given up all the same.
    [[nodiscard]] virtual IoResult writeBack();

   protected:
    ~Holder() = default;
  };

  BaseLock(Holder& holder, std::uint32_t offset, std::uint32_t length)
      : holder_(holder), offset_(offset), length_(length) {}
  BaseLock(const BaseLock&) = delete;
  BaseLock& operator=(const BaseLock&) = delete;

  // kIoOk when the lock is held (once more, where it was already).
  [[nodiscard]] IoResult lock(Host& host);
  // kIoOk when the unlock went well; kIoLockViolation without a lock.  The
  // outermost unlock gives the lock up even when the write-back fails.
  [[nodiscard]] IoResult unlock();
  // Gives the lock up at once, whatever the depth, without a write-back
  // (a format that wrote its record itself); kIoOk when nothing was held.
  [[nodiscard]] IoResult release();
  // The format took its lock itself (a single attempt, where waiting would
  // be wrong): counted as the outermost lock.
  void adopt() { depth_ = 1; }
  // The lock was given up by closing its file: nothing is held any more.
  void forget() { depth_ = 0; }

  // Takes the byte range once more, for a format that opened its files
  // again under lockTaken.
  [[nodiscard]] IoResult retake(Host& host) { return holder_.takeLock(host, offset_, length_); }

  bool held() const { return depth_ > 0; }
  int depth() const { return depth_; }

 private:
  Holder& holder_;
  std::uint32_t offset_;
  std::uint32_t length_;
  int depth_ = 0;
};

}  // namespace tavrino

#endif  // TAVRINO_MSGBASE_BASE_LOCK_H_
