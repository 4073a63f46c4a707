// Reads and writes at the current position of the base's open files, shared
// by the .cc files of HudsonBase.  They go through the shared-file routines,
// which retry while another program denies access for the moment.

#ifndef TAVRINO_MSGBASE_HUDSON_HUDSON_IO_H_
#define TAVRINO_MSGBASE_HUDSON_HUDSON_IO_H_

#include <cstddef>

#include "base/host.h"
#include "base/shared_file.h"

namespace tavrino::hudson {

// Writes all count bytes here.
[[nodiscard]] inline IoResult put(File& file, const void* buffer, std::size_t count) {
  return writeBlockRetry(file, buffer, count) ? kIoOk : lastFileError();
}

// Reads up to count bytes here; got receives how many.
[[nodiscard]] inline IoResult take(File& file, void* buffer, std::size_t count,
                                   std::size_t& got) {
  return readBlockRetry(file, buffer, count, got) ? kIoOk : lastFileError();
}

// Reads exactly count bytes here; fewer (the end of the file) is a read
// fault.
[[nodiscard]] inline IoResult takeAll(File& file, void* buffer, std::size_t count) {
  std::size_t got = 0;
  if (const IoResult result = take(file, buffer, count, got); result != kIoOk) return result;
  return got == count ? kIoOk : kIoReadFault;
}

}  // namespace tavrino::hudson

#endif  // TAVRINO_MSGBASE_HUDSON_HUDSON_IO_H_
