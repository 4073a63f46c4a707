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

// Opens an existing file of a base in the shared read-write mode.  A file
// this process may not write (a read-only copy, another user's base) is
// opened for reading instead: the base can be read, and every write to it
// fails and is reported by the operation that tried.  False (lastFileError)
// when neither opening succeeds.
[[nodiscard]] inline bool openSharedOrForReading(Host& host, const std::string& path,
                                                 std::unique_ptr<File>& file) {
  if (openExistingRetry(host, path, kOpenReadWriteDenyNone, file)) return true;
  return lastFileError() == kIoAccessDenied &&
         openExistingRetry(host, path, kOpenReadDenyNone, file);
}

}  // namespace tavrino

#endif  // TAVRINO_MSGBASE_POSITIONED_IO_H_
