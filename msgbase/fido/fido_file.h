// The file of a loaded Fido message, read through one window: the first
// read takes the header and the text up to 64 KiB, which is all of nearly
// every message, and a short read tells where the file ends, so that no size
// is ever asked for.  A longer message is read on in large blocks (the
// window grows to hold up to 1 MiB from the start of the file, then moves).
// Positions are 31-bit: a file larger than 2 GiB reads as if it ended at
// 2^31 - 1 bytes.

#ifndef TAVRINO_MSGBASE_FIDO_FIDO_FILE_H_
#define TAVRINO_MSGBASE_FIDO_FIDO_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/host.h"

namespace tavrino::fido {

class MessageFile {
 public:
  // Opens the existing file read/write, or for reading where this process
  // may not write it, and reads its start.  False (lastFileError) when it
  // could not be opened; a failed read leaves it open and reading zeros.
  [[nodiscard]] bool open(Host& host, const std::string& path);
  // Closes the file after one more try of the writes that failed.
  void close();
  bool isOpen() const { return file_ != nullptr; }

  // The byte at position, 0 past the end or where it cannot be read.
  std::uint8_t byteAt(std::int64_t position) {
    const std::int64_t at = position - start_;
    if (at >= 0 && at < count_) return data_[static_cast<std::size_t>(at)];
    return byteOutside(position);
  }
  // The bytes of the window from position on (read in when it lies
  // outside): how many there are, 0 past the end.
  std::size_t viewAt(std::int64_t position, const std::uint8_t*& bytes) {
    if ((position < start_ || position >= start_ + count_) && !fill(position)) return 0;
    bytes = data_.get() + (position - start_);
    return static_cast<std::size_t>(start_ + count_ - position);
  }
  // Copies up to count bytes from position on; how many there were.
  std::size_t copyAt(std::int64_t position, void* out, std::size_t count);
  // How many bytes the first read found (at most what it asked for).
  std::int64_t startBytes() const { return startBytes_; }
  // Writes bytes at position into the file at once; the window keeps them.
  void writeAt(std::int64_t position, const void* bytes, std::size_t count);

 private:
  std::uint8_t byteOutside(std::int64_t position);
  // Brings position into the window; false when it lies past the end or
  // cannot be read.
  bool fill(std::int64_t position);
  void readInto(std::int64_t position, std::size_t count, std::size_t& got, IoResult& result);

  std::unique_ptr<File> file_;
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t capacity_ = 0;
  std::int64_t start_ = 0;
  std::int64_t count_ = 0;
  // Where the file ends, once a short read told; -1 before.
  std::int64_t end_ = -1;
  std::int64_t startBytes_ = 0;
  // Writes that failed, for one more try at the close.
  std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> failedWrites_;
};

}  // namespace tavrino::fido

#endif  // TAVRINO_MSGBASE_FIDO_FIDO_FILE_H_
