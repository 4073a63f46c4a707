// Reading a file that others may be appending to, through one large window:
// the checkers walk a base's records mostly in file order, so one read
// serves many records (a walk from the last records down asks for windows
// that end where it reads).  The file's size is taken once, when the window is
// made; bytes appended after that are not part of what is checked.

#ifndef TAVRINO_MSGBASE_FILE_WINDOW_H_
#define TAVRINO_MSGBASE_FILE_WINDOW_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/host.h"
#include "base/shared_file.h"

namespace tavrino {

class FileWindow {
 public:
  // Reads are at least this long, unless the file ends first.
  static constexpr std::size_t kWindowBytes = 256 * 1024;
  // A backward walk looks at the last records only: its reads are shorter.
  static constexpr std::size_t kBackwardWindowBytes = 32 * 1024;

  // backward: the walk goes to lower offsets (the last records first), so
  // a window is loaded to end where the bytes asked for end.
  FileWindow(File& file, std::uint64_t size, bool backward = false)
      : file_(file), size_(size), backward_(backward) {}

  std::uint64_t size() const { return size_; }
  // The read error that made at() fail, or 0.
  IoResult error() const { return error_; }

  // The count bytes at offset, valid until the next call; nullptr when they
  // do not all lie within the file, or when they could not be read (then
  // error() tells why).
  const std::uint8_t* at(std::uint64_t offset, std::size_t count) {
    if (offset > size_ || count > size_ - offset) return nullptr;
    if (offset < start_ || offset - start_ + count > buffer_.size()) {
      const std::size_t window = backward_ ? kBackwardWindowBytes : kWindowBytes;
      std::uint64_t from = offset;
      if (backward_) from = offset + count > window ? offset + count - window : 0;
      const std::uint64_t length = std::min<std::uint64_t>(std::max(count, window), size_ - from);
      buffer_.resize(static_cast<std::size_t>(length));
      std::size_t got = 0;
      start_ = from;
      error_ = file_.seek(from);
      if (error_ == kIoOk && !readBlockRetry(file_, buffer_.data(), buffer_.size(), got)) {
        error_ = lastFileError();
      }
      buffer_.resize(error_ == kIoOk ? got : 0);
      if (error_ == kIoOk && got < offset - from + count) error_ = kIoReadFault;
      if (error_ != kIoOk) return nullptr;
    }
    return buffer_.data() + (offset - start_);
  }

 private:
  File& file_;
  std::uint64_t size_;
  bool backward_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t start_ = 0;
  IoResult error_ = kIoOk;
};

}  // namespace tavrino

#endif  // TAVRINO_MSGBASE_FILE_WINDOW_H_
