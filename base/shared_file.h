// Shared file access for the message bases.
//
// Message bases live in files that other programs of the node (the tosser,
// mail readers) hold open at the same time.  These routines open them in
// deny-none sharing modes, retry what another process refuses for the moment,
// lock byte ranges with a waiting retry loop, and offer whole-file helpers.
// Every routine reports by result code or boolean and leaves the I/O result
// of the last handle-level call in lastFileError().  The area manager's own
// files (configuration, logs, area file) do not use them.

#ifndef TAVRINO_BASE_SHARED_FILE_H_
#define TAVRINO_BASE_SHARED_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/host.h"
#include "base/short_text.h"

namespace tavrino {

// Attempts for access-denied retries and for lock retries, and the wait
// after each refused lock attempt (about 15 seconds in all).
inline constexpr int kFileRetryCount = 150;
inline constexpr unsigned kLockRetryDelayMs = 100;

// Codes of these routines besides the host's.
inline constexpr IoResult kReadFileMissing = 8888;  // readFileAt: no such file
inline constexpr IoResult kNoZeroBuffer = 10;       // extendFile: no memory

// DOS access and sharing bytes.
inline constexpr std::uint8_t kOpenReadDenyNone = 0x40;
inline constexpr std::uint8_t kOpenReadWriteDenyNone = 0x42;
inline constexpr std::uint8_t kOpenReadWriteDenyWrite = 0x22;

// The I/O result of the most recent openExistingRetry, readBlockRetry or
// writeBlockRetry (program-wide; the program is single-threaded).
IoResult lastFileError();
// Records the result of a handle-level call made around these routines (a
// limit that refused a call before it reached the host).
void setLastFileError(IoResult result);

// Handle-level routines.
// Opens an existing file in the DOS open mode; retries at once while access
// is denied, at most kFileRetryCount attempts.
[[nodiscard]] bool openExistingRetry(Host& host, const std::string& name, std::uint8_t mode,
                                     std::unique_ptr<File>& file);
// Reads up to count bytes at the current position; got receives how many.
[[nodiscard]] bool readBlockRetry(File& file, void* buffer, std::size_t count, std::size_t& got);
// Writes all count bytes at the current position.
[[nodiscard]] bool writeBlockRetry(File& file, const void* buffer, std::size_t count);
// One attempt; 0 on success and also when the file system has no locks.
[[nodiscard]] IoResult lockRange(File& file, std::uint32_t offset, std::uint32_t length);
[[nodiscard]] IoResult unlockRange(File& file, std::uint32_t offset, std::uint32_t length);
// Retries while another holder has the range (kIoLockViolation), waiting
// kLockRetryDelayMs after each refusal, at most kFileRetryCount attempts.
[[nodiscard]] IoResult lockRangeRetry(Host& host, File& file, std::uint32_t offset,
                                      std::uint32_t length);

// Name-level routines; each opens and closes the file itself.
// A regular file exists under the name (any case of its last component).
bool fileExists(Host& host, const std::string& name);
// Size of any entry of the name; -1 when there is none.
std::int32_t fileSizeByName(Host& host, const std::string& name);
[[nodiscard]] IoResult readFileAt(Host& host, const std::string& name, void* buffer,
                                  std::size_t size, std::uint32_t position);
[[nodiscard]] IoResult readFileBlock(Host& host, const std::string& name, void* buffer,
                                     std::size_t size);
// Creates the file when missing; with size 0 it only creates it.
[[nodiscard]] IoResult writeFileAt(Host& host, const std::string& name, const void* buffer,
                                   std::size_t size, std::uint32_t position);
[[nodiscard]] IoResult writeFileBlock(Host& host, const std::string& name, const void* buffer,
                                      std::size_t size);
// Grows the file with zero bytes up to newSize (created when missing); a
// longer file is left unchanged.
[[nodiscard]] IoResult extendFile(Host& host, const std::string& name, std::uint32_t newSize);
// A full path of a name that no file of directory has, or "" on failure.
ShortText uniqueFileName(Host& host, const ShortText& directory);
// Like uniqueFileName, but the empty file stays, so that no other writer can
// take the name before the caller opens it.
ShortText reserveUniqueFile(Host& host, const ShortText& directory);
// Makes sure the directory exists, creating every missing level.
bool ensureDirectory(Host& host, const ShortText& path);
bool ensureDirectoryPath(Host& host, const std::string& path);

}  // namespace tavrino

#endif  // TAVRINO_BASE_SHARED_FILE_H_
