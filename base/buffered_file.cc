#include "base/buffered_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/shared_file.h"

namespace tavrino {
namespace {

// The window's valid bytes are counted in 16 bits.
constexpr std::int32_t kLargestWindow = std::numeric_limits<std::uint16_t>::max();
// Positions handed in and out are 31-bit: no byte at or after this one can
// be addressed.
constexpr std::int64_t kPositionLimit = std::numeric_limits<std::int32_t>::max();

}  // namespace

BufferedFile::BufferedFile(Host& host, std::int32_t bufferSize)
    : host_(host), bufferSize_(std::clamp<std::int32_t>(bufferSize, 1, kLargestWindow)) {
  buffer_.assign(static_cast<std::size_t>(bufferSize_), 0);
}

BufferedFile::~BufferedFile() {
  // A flush that fails here has nobody to report to; the file still closes.
  if (isOpen_) static_cast<void>(closeFile());
}

bool BufferedFile::openFile(const std::string& name, std::uint8_t mode) {
  return openWith(name, mode, true);
}

bool BufferedFile::openExistingFile(const std::string& name, std::uint8_t mode) {
  return openWith(name, mode, false);
}

bool BufferedFile::openWith(const std::string& name, std::uint8_t mode, bool create) {
  if (isOpen_ && !closeFile()) return false;
  if (create && !fileExists(host_, name) && writeFileBlock(host_, name, nullptr, 0) != kIoOk) {
    return false;
  }
  isOpen_ = openExistingRetry(host_, name, mode, fileObject_);
  position_ = 0;
  bufferStart_ = 0;
  bufferCount_ = 0;
  dirty_ = false;
  knownEnd_ = 0;
  if (!isOpen_) return false;
  // Without its size the file cannot be used: the window would take the
  // file for shorter than it is, and a write into it would write zeros
  // back over bytes it never loaded.
  std::uint64_t bytes = 0;
  if (const IoResult result = fileObject_->sizeAtOpen(bytes); result != kIoOk) {
    fileObject_.reset();
    isOpen_ = false;
    setLastFileError(result);
    return false;
  }
  knownEnd_ = static_cast<std::int64_t>(std::min(bytes, static_cast<std::uint64_t>(kPositionLimit)));
  return true;
}

bool BufferedFile::closeFile() {
  if (!isOpen_) return false;
  // A failed write-back keeps everything as it was, so that no byte of the
  // window is lost and the caller may try again.
  if (dirty_ && !flushBuffer()) return false;
  const IoResult closed = fileObject_->close();
  // The descriptor is gone even when closing reports an error; an object
  // left open would only fail every later call.
  fileObject_.reset();
  isOpen_ = false;
  return closed == kIoOk;
}

bool BufferedFile::flushBuffer() {
  if (!isOpen_) return false;
  const bool written = fileObject_->seek(static_cast<std::uint64_t>(bufferStart_)) == kIoOk &&
                       writeBlockRetry(*fileObject_, buffer_.data(), bufferCount_);
  // The bytes belong to the file even when they did not reach it yet: they
  // stay in the window, dirty, and reads must not stop short of them.
  const std::int64_t windowEnd = bufferStart_ + bufferCount_;
  if (windowEnd > knownEnd_) knownEnd_ = windowEnd;
  if (written) dirty_ = false;
  return written;
}

bool BufferedFile::fillBuffer() {
  if (!isOpen_) return false;
  // Loading the window replaces it; a write-back that fails loses nothing
  // more than the failure it already reported.
  if (dirty_) static_cast<void>(flushBuffer());
  if (fileObject_->seek(static_cast<std::uint64_t>(bufferStart_)) != kIoOk) return false;
  if (fileSize() <= bufferStart_) {
    bufferCount_ = 0;
    return true;
  }
  std::size_t got = 0;
  const bool ok = readBlockRetry(*fileObject_, buffer_.data(), buffer_.size(), got);
  bufferCount_ = static_cast<std::uint16_t>(got);
  return ok;
}

bool BufferedFile::seekTo(std::int32_t position) {
  if (position < 0) return false;
  return seekWithin(position);
}

bool BufferedFile::seekWithin(std::int64_t p) {
  bool result = isOpen_;
  const std::int64_t start = bufferStart_;
  if (p >= start && p < start + bufferCount_) {
    position_ = p;
  } else if (p >= start && p < start + bufferSize_ && p >= knownEnd_ &&
             start + bufferCount_ >= knownEnd_) {
    // Past the end of the file the window simply grows to reach p; the
    // bytes it takes in read as zeros until they are written.  Only a window
    // that holds the file up to its end may grow so: bytes of the file it
    // never loaded would otherwise be written back as zeros.
    position_ = p;
    const auto reach = static_cast<std::uint16_t>(p - start);
    if (reach > bufferCount_) {
      std::fill(buffer_.begin() + bufferCount_, buffer_.begin() + reach, std::uint8_t{0});
      bufferCount_ = reach;
    }
  } else {
    if (dirty_ && bufferCount_ > 0) result = flushBuffer();
    bufferStart_ = p;
    position_ = p;
    bufferCount_ = 0;
  }
  return result;
}

bool BufferedFile::readBytes(void* buffer, std::uint16_t count, std::uint16_t& got) {
  got = 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  bool ok = seekWithin(position_);
  // Bytes from the limit on cannot be addressed: the file ends there.
  count = static_cast<std::uint16_t>(
      std::clamp<std::int64_t>(kPositionLimit - position_, 0, count));
  while (got < count && ok) {
    if (bufferCount_ == 0) {
      ok = fillBuffer();
      if (!ok) break;
    }
    const std::int64_t valid = bufferStart_ + bufferCount_ - position_;
    const auto n = static_cast<std::uint16_t>(std::min<std::int64_t>(count - got, valid));
    // Nothing more in the window, even just loaded: the file on disk ends
    // here, whatever was known of it.
    if (n == 0) break;
    std::memcpy(out + got, buffer_.data() + (position_ - bufferStart_), n);
    got = static_cast<std::uint16_t>(got + n);
    ok = seekWithin(position_ + n);
    if (position_ >= knownEnd_) break;
  }
  return ok;
}

bool BufferedFile::writeBytes(const void* buffer, std::uint16_t count) {
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  std::uint16_t done = 0;
  bool ok = isOpen_;
  bool stalled = false;
  if (ok && position_ + count > kPositionLimit) {
    // Past the last position the bytes could never be read back.
    setLastFileError(kIoDiskFull);
    return false;
  }
  while (done < count && ok) {
    std::int64_t n = count - done;
    const std::int64_t offset = position_ - bufferStart_;
    if (position_ >= knownEnd_) {
      // Appending: the window takes the new bytes as far as it can.
      const std::int64_t reach = std::min<std::int64_t>(offset + n, bufferSize_);
      if (reach > bufferCount_) bufferCount_ = static_cast<std::uint16_t>(reach);
    }
    n = std::clamp<std::int64_t>(bufferCount_ - offset, 0, n);
    if (n > 0) {
      std::memcpy(buffer_.data() + offset, in + done, static_cast<std::size_t>(n));
      done = static_cast<std::uint16_t>(done + n);
      dirty_ = true;
      stalled = false;
    } else if (stalled) {
      // A freshly loaded window holds nothing although the known end lies
      // further on: the file holds less than is known of it (another
      // program cut it, or a write-back failed).  Another round would not
      // change that.
      return false;
    } else {
      stalled = true;
    }
    ok = seekWithin(position_ + n);
    if (ok && bufferCount_ == 0) {
      if (count - done < bufferSize_) {
        // A partial overwrite: the bytes around it come from the file first.
        ok = fillBuffer();
      } else {
        bufferCount_ = static_cast<std::uint16_t>(bufferSize_);  // overwritten entirely
      }
    }
  }
  return ok;
}

std::int32_t BufferedFile::fileSize() {
  if (!isOpen_ || fileObject_ == nullptr) return 0;
  std::uint64_t bytes = 0;
  if (fileObject_->size(bytes) != kIoOk) return 0;
  return static_cast<std::int32_t>(std::min(bytes, static_cast<std::uint64_t>(kPositionLimit)));
}

}  // namespace tavrino
