// Positioned reads and writes on a message base's open files, shared by the
// formats: one call each where the host can (pread, pwrite), retried while
// another program denies access for the moment; the result is left in
// lastFileError as the shared-file routines leave it.

#ifndef TAVRINO_MSGBASE_POSITIONED_IO_H_
#define TAVRINO_MSGBASE_POSITIONED_IO_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/host.h"
#include "base/shared_file.h"

namespace tavrino {

// Reads up to count bytes at position; got receives how many.  Retries at
// once while another program denies access, as the shared-file routines do.
[[nodiscard]] inline IoResult readAt(File& file, std::uint64_t position, void* buffer,
                                     std::size_t count, std::size_t& got) {
  IoResult result = kIoAccessDenied;
  for (int attempt = 0; attempt < kFileRetryCount && result == kIoAccessDenied; ++attempt) {
    result = file.readAt(position, buffer, count, got);
  }
  setLastFileError(result);
  return result;
}

// Reads exactly count bytes at position; a shorter read is a read fault.
[[nodiscard]] inline IoResult readExactlyAt(File& file, std::uint64_t position, void* buffer,
                                            std::size_t count) {
  std::size_t got = 0;
  if (const IoResult result = readAt(file, position, buffer, count, got); result != kIoOk) {
    return result;
  }
  return got == count ? kIoOk : kIoReadFault;
}

// Writes all count bytes at position.
[[nodiscard]] inline IoResult writeAt(File& file, std::uint64_t position, const void* buffer,
                                      std::size_t count) {
  IoResult result = kIoAccessDenied;
  for (int attempt = 0; attempt < kFileRetryCount && result == kIoAccessDenied; ++attempt) {
    result = file.writeAt(position, buffer, count);
  }
  setLastFileError(result);
  return result;
}

// A file of a base that the host would not open for writing, open for
// reading: reads, locks and sizes go through; a write or a truncation is
// refused with the error of that refused open ("Permission denied",
// "Read-only file system").  Written through, the read-only descriptor
// would say "Bad file descriptor", which tells the sysop nothing.
class ReadOnlyBaseFile final : public File {
 public:
  // refusal: the host's error (errno value) of the open for writing, 0
  // when it is not known.
  ReadOnlyBaseFile(std::unique_ptr<File> file, int refusal)
      : file_(std::move(file)), refusal_(refusal) {}

  IoResult read(void* buffer, std::size_t count, std::size_t& got) override {
    return file_->read(buffer, count, got);
  }
  IoResult write(const void*, std::size_t) override { return refused(); }
  IoResult seek(std::uint64_t position) override { return file_->seek(position); }
  IoResult readAt(std::uint64_t position, void* buffer, std::size_t count,
                  std::size_t& got) override {
    return file_->readAt(position, buffer, count, got);
  }
  IoResult writeAt(std::uint64_t, const void*, std::size_t) override { return refused(); }
  IoResult seekToEnd(std::uint64_t& position) override { return file_->seekToEnd(position); }
  IoResult size(std::uint64_t& bytes) override { return file_->size(bytes); }
  IoResult sizeAtOpen(std::uint64_t& bytes) override { return file_->sizeAtOpen(bytes); }
  IoResult truncate(std::uint64_t) override { return refused(); }
  IoResult sync() override { return file_->sync(); }
  IoResult syncData() override { return file_->syncData(); }
  IoResult lockRange(std::uint64_t offset, std::uint64_t length) override {
    return file_->lockRange(offset, length);
  }
  IoResult unlockRange(std::uint64_t offset, std::uint64_t length) override {
    return file_->unlockRange(offset, length);
  }
  IoResult close() override { return file_->close(); }
  IoResult linkAs(const std::string&) override { return refused(); }
  bool identity(Identity& out) override { return file_->identity(out); }

 private:
  IoResult refused() {
    noteHostError(refusal_, kIoAccessDenied);
    return kIoAccessDenied;
  }

  std::unique_ptr<File> file_;
  int refusal_;
};

// Opens an existing file of a base in the shared read-write mode.  A file
// this process may not write (a read-only copy, another user's base) is
// opened for reading instead (as a ReadOnlyBaseFile): the base can be read,
// and every write to it fails with the reason the host gave and is reported
// by the operation that tried.  False (lastFileError) when neither opening
// succeeds.
[[nodiscard]] inline bool openSharedOrForReading(Host& host, const std::string& path,
                                                 std::unique_ptr<File>& file) {
  if (openExistingRetry(host, path, kOpenReadWriteDenyNone, file)) return true;
  if (lastFileError() != kIoAccessDenied) return false;
  const int refusal = hostErrorOf(kIoAccessDenied);
  if (!openExistingRetry(host, path, kOpenReadDenyNone, file)) return false;
  file = std::make_unique<ReadOnlyBaseFile>(std::move(file), refusal);
  return true;
}

}  // namespace tavrino

#endif  // TAVRINO_MSGBASE_POSITIONED_IO_H_
