// Positioned reads and writes on the base's open files, shared by the .cc
// files of JamBase: one call each where the host can (pread, pwrite),
// retried while another program denies access for the moment.

#ifndef TAVRINO_MSGBASE_JAM_JAM_IO_H_
#define TAVRINO_MSGBASE_JAM_JAM_IO_H_

#include <cstddef>
#include <cstdint>

#include "base/host.h"
#include "base/shared_file.h"

namespace tavrino::jam {

// Reads up to count bytes at position; got receives how many.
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

[[nodiscard]] inline IoResult writeAt(File& file, std::uint64_t position, const void* buffer,
                                      std::size_t count) {
  IoResult result = kIoAccessDenied;
  for (int attempt = 0; attempt < kFileRetryCount && result == kIoAccessDenied; ++attempt) {
    result = file.writeAt(position, buffer, count);
  }
  setLastFileError(result);
  return result;
}

}  // namespace tavrino::jam

#endif  // TAVRINO_MSGBASE_JAM_JAM_IO_H_
