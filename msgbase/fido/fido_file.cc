#include "msgbase/fido/fido_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "msgbase/positioned_io.h"

namespace tavrino::fido {
namespace {

// The first read: the header and the start of the text, all of nearly
// every message.
constexpr std::size_t kFirstRead = 64 * 1024;
// The window grows from the start of the file up to this size; beyond it,
// it moves along in blocks of kFirstRead.
constexpr std::size_t kKeptWhole = 1024 * 1024;
constexpr std::int64_t kBlockAlignment = 4096;
// No byte at or after this position can be addressed.
constexpr std::int64_t kPositionLimit = std::numeric_limits<std::int32_t>::max();

}  // namespace

bool MessageFile::open(Host& host, const std::string& path) {
  close();
  if (!openSharedOrForReading(host, path, file_)) {
    file_.reset();
    return false;
  }
  if (capacity_ < kFirstRead) {
    data_ = std::make_unique_for_overwrite<std::uint8_t[]>(kFirstRead);
    capacity_ = kFirstRead;
  }
  start_ = 0;
  count_ = 0;
  end_ = -1;
  std::size_t got = 0;
  IoResult result = kIoOk;
  readInto(0, capacity_, got, result);
  startBytes_ = count_;
  return true;
}

void MessageFile::close() {
  if (file_ == nullptr) return;
  // A write refused for the moment (a full disk) gets a second chance, as
  // a write-back at the close would give it; what fails again is dropped.
  for (const auto& [position, bytes] : failedWrites_) {
    static_cast<void>(tavrino::writeAt(*file_, static_cast<std::uint64_t>(position), bytes.data(),
                                       bytes.size()));
  }
  failedWrites_.clear();
  static_cast<void>(file_->close());
  file_.reset();
  start_ = 0;
  count_ = 0;
  end_ = -1;
  startBytes_ = 0;
}

// Reads count bytes at position into the window, which then starts there.
void MessageFile::readInto(std::int64_t position, std::size_t count, std::size_t& got,
                           IoResult& result) {
  count = static_cast<std::size_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(count), kPositionLimit - position));
  result = tavrino::readAt(*file_, static_cast<std::uint64_t>(position), data_.get(), count, got);
  if (result != kIoOk) got = 0;
  start_ = position;
  count_ = static_cast<std::int64_t>(got);
  if (result == kIoOk && got < count) end_ = position + static_cast<std::int64_t>(got);
}

bool MessageFile::fill(std::int64_t position) {
  if (file_ == nullptr || position < 0 || position >= kPositionLimit ||
      (end_ >= 0 && position >= end_)) {
    return false;
  }
  std::size_t got = 0;
  IoResult result = kIoOk;
  if (start_ == 0 && static_cast<std::size_t>(count_) == capacity_ &&
      position < static_cast<std::int64_t>(kKeptWhole)) {
    // The file goes on past a window that holds it from its start: the
    // window grows, and only the bytes after it are read.
    const auto wanted = static_cast<std::size_t>(position) + kFirstRead;
    const std::size_t grown = std::min(kKeptWhole, std::max(2 * capacity_, wanted));
    auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(grown);
    std::memcpy(bigger.get(), data_.get(), static_cast<std::size_t>(count_));
    data_ = std::move(bigger);
    capacity_ = grown;
    const std::size_t asked = grown - static_cast<std::size_t>(count_);
    result = tavrino::readAt(*file_, static_cast<std::uint64_t>(count_),
                             data_.get() + count_, asked, got);
    if (result != kIoOk) return false;
    count_ += static_cast<std::int64_t>(got);
    if (got < asked) end_ = count_;
  } else {
    readInto(position - position % kBlockAlignment, std::min(capacity_, kFirstRead), got,
             result);
    if (result != kIoOk) return false;
  }
  return position >= start_ && position < start_ + count_;
}

std::uint8_t MessageFile::byteOutside(std::int64_t position) {
  return fill(position) ? data_[static_cast<std::size_t>(position - start_)] : 0;
}

std::size_t MessageFile::copyAt(std::int64_t position, void* out, std::size_t count) {
  auto* to = static_cast<std::uint8_t*>(out);
  std::size_t copied = 0;
  while (copied < count) {
    const std::int64_t at = position + static_cast<std::int64_t>(copied);
    if ((at < start_ || at >= start_ + count_) && !fill(at)) break;
    const auto n = std::min<std::size_t>(count - copied,
                                         static_cast<std::size_t>(start_ + count_ - at));
    std::memcpy(to + copied, data_.get() + (at - start_), n);
    copied += n;
  }
  return copied;
}

void MessageFile::writeAt(std::int64_t position, const void* bytes, std::size_t count) {
  if (file_ == nullptr || position < 0 || count == 0) return;
  const auto* from = static_cast<const std::uint8_t*>(bytes);
  if (tavrino::writeAt(*file_, static_cast<std::uint64_t>(position), from, count) != kIoOk) {
    failedWrites_.emplace_back(position, std::vector<std::uint8_t>(from, from + count));
  }
  // The window shows the bytes as written, and the end moves with them.
  const std::int64_t last = position + static_cast<std::int64_t>(count);
  const std::int64_t begin = std::max(position, start_);
  const std::int64_t finish = std::min(last, start_ + count_);
  if (begin < finish) {
    std::memcpy(data_.get() + (begin - start_), from + (begin - position),
                static_cast<std::size_t>(finish - begin));
  }
  if (end_ >= 0 && last > end_) end_ = last;
}

}  // namespace tavrino::fido
