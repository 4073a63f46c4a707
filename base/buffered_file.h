// A random-access binary file with one write-back window.
//
// The Fido message base reads and writes its files almost a byte at a time
// at absolute offsets (a header field here, the next text character there).
// BufferedFile keeps a window of the file in memory, serves reads and writes
// inside it from memory, and writes it back when the position leaves it or
// the file is closed.  Files are opened the shared, retrying way.

#ifndef TAVRINO_BASE_BUFFERED_FILE_H_
#define TAVRINO_BASE_BUFFERED_FILE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/host.h"

namespace tavrino {

class BufferedFile {
 public:
  // bufferSize is the capacity of the window (the Fido base uses 4000).
  BufferedFile(Host& host, std::int32_t bufferSize);
  // Closes an open file, writing a dirty window back.
  virtual ~BufferedFile();
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  // Opens an existing file or creates an empty one, in the DOS open mode.
  [[nodiscard]] virtual bool openFile(const std::string& name, std::uint8_t mode);
  // Opens an existing file only: a missing one stays missing, and the
  // result is false with lastFileError() kIoFileNotFound.
  [[nodiscard]] bool openExistingFile(const std::string& name, std::uint8_t mode);
  // Writes a dirty window back and closes.  When the write fails the file
  // stays open and dirty, and false is returned.
  [[nodiscard]] virtual bool closeFile();
  // Positions are 31-bit: a file larger than 2 GiB reads as if it ended at
  // 2^31 - 1 bytes, and a write that would reach past that is refused
  // (lastFileError() kIoDiskFull) before anything changes.
  // Copies up to count bytes from the position on; stops at the end.
  [[nodiscard]] virtual bool readBytes(void* buffer, std::uint16_t count, std::uint16_t& got);
  // Copies count bytes to the position on; writing past the end grows the
  // file.
  [[nodiscard]] virtual bool writeBytes(const void* buffer, std::uint16_t count);
  [[nodiscard]] virtual bool seekTo(std::int32_t position);
  [[nodiscard]] virtual bool flushBuffer();
  [[nodiscard]] virtual bool fillBuffer();
  // The size on disk, without bytes still only in the window.
  virtual std::int32_t fileSize();
  virtual std::int32_t tellPosition() { return static_cast<std::int32_t>(position_); }

  bool isOpen() const { return isOpen_; }

 private:
  Host& host_;
  std::unique_ptr<File> fileObject_;
  std::vector<std::uint8_t> buffer_;
  // Offsets are kept in 64 bits, so no step past the largest position can
  // overflow.
  bool openWith(const std::string& name, std::uint8_t mode, bool create);
  bool seekWithin(std::int64_t position);
  std::int64_t bufferStart_ = 0;
  std::int32_t bufferSize_;
  std::uint16_t bufferCount_ = 0;
  std::int64_t knownEnd_ = 0;
  bool dirty_ = false;
  bool isOpen_ = false;
  std::int64_t position_ = 0;
};

}  // namespace tavrino

#endif  // TAVRINO_BASE_BUFFERED_FILE_H_
