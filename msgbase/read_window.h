// A window over a base file for the readers' scans: the records a scan
// reads one after another (headers, frames, short texts) lie one after
// another in the file, so one read of a large window serves many of them.
// The window holds what the file held when it was read: its owner forgets
// it whenever the bytes may have changed (its own writes, a lock, a new
// scan).

#ifndef TAVRINO_MSGBASE_READ_WINDOW_H_
#define TAVRINO_MSGBASE_READ_WINDOW_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/host.h"
#include "msgbase/positioned_io.h"

namespace tavrino {

class ReadWindow {
 public:
  explicit ReadWindow(std::size_t capacity) : capacity_(capacity) {}

  // Copies up to count bytes at offset into out; got tells how many (fewer
  // only where the file ended when the window was read).  Bytes the window
  // does not hold are read with a window of its capacity from offset on,
  // or, backward, one that ends where these bytes end; a request longer
  // than the capacity is read as it is.
  [[nodiscard]] IoResult read(File& file, std::uint64_t offset, void* out, std::size_t count,
                              std::size_t& got, bool backward = false) {
    got = 0;
    if (count > capacity_) return readAt(file, offset, out, count, got);
    const std::uint64_t end = start_ + fill_;
    const bool held = offset >= start_ && offset < end && (end - offset >= count || atEnd_);
    if (!held) {
      buffer_.resize(capacity_);
      const std::uint64_t from =
          backward ? (offset + count > capacity_ ? offset + count - capacity_ : 0) : offset;
      fill_ = 0;
      const IoResult result = readAt(file, from, buffer_.data(), buffer_.size(), fill_);
      if (result != kIoOk) {
        forget();
        return result;
      }
      start_ = from;
      atEnd_ = fill_ < buffer_.size();
    }
    const std::uint64_t heldEnd = start_ + fill_;
    got = offset >= heldEnd
              ? 0
              : static_cast<std::size_t>(std::min<std::uint64_t>(count, heldEnd - offset));
    std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(offset - start_), got,
                static_cast<std::uint8_t*>(out));
    return kIoOk;
  }

  void forget() {
    fill_ = 0;
    atEnd_ = false;
  }

 private:
  std::size_t capacity_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t start_ = 0;
  std::size_t fill_ = 0;
  bool atEnd_ = false;
};

}  // namespace tavrino

#endif  // TAVRINO_MSGBASE_READ_WINDOW_H_
