#include "base/shared_file.h"

#include <limits>
#include <new>

namespace tavrino {
namespace {

IoResult gLastFileError = kIoOk;

// Zero bytes written per call when a file is grown.
constexpr std::uint32_t kZeroBlockSize = 8000;

// A DOS open mode byte: the access in the low bits (0 read, 1 write, 2 read
// and write), the sharing in bits 4-6 (0x10 deny all, 0x20 deny write, 0x30
// deny read, 0x40 deny none).  This host can only keep writers out, so deny
// all gives deny write, and deny read and compatibility mode give deny none.
struct HostOpenMode {
  OpenMode mode;
  ShareMode share;
};

HostOpenMode hostOpenModeOf(std::uint8_t dosMode) {
  const unsigned access = dosMode & 0x07u;
  const unsigned sharing = dosMode & 0x70u;
  return HostOpenMode{access == 0 ? OpenMode::kReadOnly : OpenMode::kReadWrite,
                      sharing == 0x10u || sharing == 0x20u ? ShareMode::kDenyWrite
                                                           : ShareMode::kDenyNone};
}

// No locking on the file system is no reason to fail: every process then
// runs without locks alike.
IoResult withoutNotSupported(IoResult result) {
  return result == kIoNotSupported ? kIoOk : result;
}

// A zero-length range would lock the whole rest of the file on this host;
// a DOS lock of no bytes covers nothing.
bool coversNothing(std::uint32_t length) { return length == 0; }

// Opens name for the name-level writers: created empty when missing, else
// opened read/write deny-none with the access-denied retries.
IoResult openForWriting(Host& host, const std::string& name, std::unique_ptr<File>& file) {
  if (!fileExists(host, name)) return host.openFile(name, OpenMode::kCreate, file);
  return openExistingRetry(host, name, kOpenReadWriteDenyNone, file) ? kIoOk : lastFileError();
}

}  // namespace

IoResult lastFileError() { return gLastFileError; }

void setLastFileError(IoResult result) { gLastFileError = result; }

bool openExistingRetry(Host& host, const std::string& name, std::uint8_t mode,
                       std::unique_ptr<File>& file) {
  const HostOpenMode open = hostOpenModeOf(mode);
  IoResult result = kIoAccessDenied;
  // Another program opening or holding the file refuses us only for a
  // moment, so the attempts follow one another without a wait.
  for (int attempt = 0; attempt < kFileRetryCount && result == kIoAccessDenied; ++attempt) {
    result = host.openFile(name, open.mode, open.share, file);
  }
  gLastFileError = result;
  return result == kIoOk;
}

bool readBlockRetry(File& file, void* buffer, std::size_t count, std::size_t& got) {
  IoResult result = kIoAccessDenied;
  got = 0;
  for (int attempt = 0; attempt < kFileRetryCount && result == kIoAccessDenied; ++attempt) {
    result = file.read(buffer, count, got);
  }
  gLastFileError = result;
  return result == kIoOk;
}

bool writeBlockRetry(File& file, const void* buffer, std::size_t count) {
  IoResult result = kIoAccessDenied;
  for (int attempt = 0; attempt < kFileRetryCount && result == kIoAccessDenied; ++attempt) {
    result = file.write(buffer, count);
  }
  gLastFileError = result;
  return result == kIoOk;
}

IoResult lockRange(File& file, std::uint32_t offset, std::uint32_t length) {
  if (coversNothing(length)) return kIoOk;
  return withoutNotSupported(file.lockRange(offset, length));
}

IoResult unlockRange(File& file, std::uint32_t offset, std::uint32_t length) {
  if (coversNothing(length)) return kIoOk;
  return withoutNotSupported(file.unlockRange(offset, length));
}

IoResult lockRangeRetry(Host& host, File& file, std::uint32_t offset, std::uint32_t length) {
  IoResult result = kIoOk;
  // The wait follows every refusal, the last one included, so a holder that
  // never lets go costs the full kFileRetryCount * kLockRetryDelayMs.
  for (int attempt = 0; attempt < kFileRetryCount; ++attempt) {
    result = lockRange(file, offset, length);
    if (result != kIoLockViolation) break;
    host.sleepMilliseconds(kLockRetryDelayMs);
  }
  return result;
}

bool fileExists(Host& host, const std::string& name) { return host.fileExists(name); }

std::int32_t fileSizeByName(Host& host, const std::string& name) {
  const std::int64_t size = host.fileSize(name);
  if (size < 0) return -1;
  // Offsets of the formats are 32-bit; a larger entry is as large as they go.
  constexpr std::int64_t kLargest = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(size < kLargest ? size : kLargest);
}

// A short read is no error: the bytes past the end of the file are left as
// the caller had them.  On an error the file is closed unchecked.
IoResult readFileAt(Host& host, const std::string& name, void* buffer, std::size_t size,
                    std::uint32_t position) {
  if (!fileExists(host, name)) return kReadFileMissing;
  std::unique_ptr<File> file;
  if (!openExistingRetry(host, name, kOpenReadDenyNone, file)) return lastFileError();
  if (const IoResult result = file->seek(position); result != kIoOk) return result;
  std::size_t got = 0;
  if (!readBlockRetry(*file, buffer, size, got)) return lastFileError();
  return file->close();
}

IoResult readFileBlock(Host& host, const std::string& name, void* buffer, std::size_t size) {
  return readFileAt(host, name, buffer, size, 0);
}

IoResult writeFileAt(Host& host, const std::string& name, const void* buffer, std::size_t size,
                     std::uint32_t position) {
  std::unique_ptr<File> file;
  IoResult result = openForWriting(host, name, file);
  if (result == kIoOk) result = file->seek(position);
  if (result == kIoOk && size > 0 && !writeBlockRetry(*file, buffer, size)) {
    result = lastFileError();
  }
  if (result == kIoOk) result = file->close();
  return result;
}

IoResult writeFileBlock(Host& host, const std::string& name, const void* buffer,
                        std::size_t size) {
  return writeFileAt(host, name, buffer, size, 0);
}

IoResult extendFile(Host& host, const std::string& name, std::uint32_t newSize) {
  const std::unique_ptr<std::uint8_t[]> zeros(new (std::nothrow) std::uint8_t[kZeroBlockSize]());
  if (zeros == nullptr) return kNoZeroBuffer;

  std::unique_ptr<File> file;
  IoResult result = openForWriting(host, name, file);
  std::uint64_t end = 0;
  if (result == kIoOk) result = file->seekToEnd(end);
  // Whole blocks while more than one block is missing, then the rest.
  while (result == kIoOk && end + kZeroBlockSize < newSize) {
    if (!writeBlockRetry(*file, zeros.get(), kZeroBlockSize)) result = lastFileError();
    end += kZeroBlockSize;
  }
  if (result == kIoOk && end < newSize) {
    if (!writeBlockRetry(*file, zeros.get(), static_cast<std::size_t>(newSize - end))) {
      result = lastFileError();
    }
  }
  if (result == kIoOk) result = file->close();
  return result;
}

namespace {

// Creates an empty file with a fresh name in directory; keep says whether it
// stays.  "" on failure.
ShortText makeUniqueFile(Host& host, const ShortText& directory, bool keep) {
  const ShortText dir = withSeparator(directory);
  std::string created;
  std::unique_ptr<File> file;
  if (host.createUniqueFile(dir.str(), created, file) != kIoOk) return {};
  const IoResult closed = file->close();
  // A path cut to fit a short text would name another file.
  const std::string name = dir.str() + baseNameOf(created);
  const bool fits = name.size() <= kShortTextMax;
  if (!keep || closed != kIoOk || !fits) {
    // The file goes even when the close failed.
    const IoResult removed = host.removeFile(created);
    if (keep || closed != kIoOk || removed != kIoOk || !fits) return {};
  }
  return ShortText(name);
}

}  // namespace

ShortText uniqueFileName(Host& host, const ShortText& directory) {
  return makeUniqueFile(host, directory, false);
}

ShortText reserveUniqueFile(Host& host, const ShortText& directory) {
  return makeUniqueFile(host, directory, true);
}

bool ensureDirectory(Host& host, const ShortText& path) { return ensureDirectoryPath(host, path.str()); }

bool ensureDirectoryPath(Host& host, const std::string& path) {
  std::string full = path;
  if (!full.empty() && full.back() != kPathSeparator) full += kPathSeparator;
  // An empty path is the current directory, which always exists.
  const std::string probe = full.empty() ? std::string("./") : full;
  if (host.directoryExists(probe)) return true;
  // Every level from the first on, the root of an absolute path excepted;
  // a level that exists already refuses and is passed over.  There are no
  // drive names on this host: a level ending in a colon is a directory too.
  for (std::size_t i = 1; i < full.size(); ++i) {
    if (full[i] == kPathSeparator) static_cast<void>(host.makeDirectory(full.substr(0, i)));
  }
  return host.directoryExists(probe);
}

}  // namespace tavrino
