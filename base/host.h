// The host layer: the one seam between Tavrino and the operating system.
//
// Every file access, directory search, clock reading, sleep and console write
// of the program goes through a Host.  The POSIX implementation lives in
// host_posix.cc; tests put a twin in its place (a fault-injecting wrapper, a
// clock that does not really sleep).
//
// Results are DOS-style result codes (IoResult): 0 for success, otherwise the
// code that the DOS call would have reported.  Host errors are mapped to them
// in exactly one function, dosErrorFromErrno.
//
// File names: Linux compares names by case, FidoNet software does not.  Every
// lookup of an existing file matches the last component of its path without
// regard to ASCII case (the exact spelling wins when several entries match);
// directory components are used as written.  A file that is created where a
// file of the same name under another case exists reuses that file.

#ifndef TAVRINO_BASE_HOST_H_
#define TAVRINO_BASE_HOST_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.h"

namespace tavrino {

using IoResult = std::uint16_t;

// DOS result codes the program tells apart.
inline constexpr IoResult kIoOk = 0;
inline constexpr IoResult kIoNotSupported = 1;
inline constexpr IoResult kIoFileNotFound = 2;
inline constexpr IoResult kIoPathNotFound = 3;
inline constexpr IoResult kIoTooManyOpen = 4;
inline constexpr IoResult kIoAccessDenied = 5;
inline constexpr IoResult kIoBadHandle = 6;
inline constexpr IoResult kIoNoMemory = 8;
inline constexpr IoResult kIoNotSameDevice = 17;
inline constexpr IoResult kIoWriteFault = 29;
inline constexpr IoResult kIoReadFault = 30;
inline constexpr IoResult kIoGeneralFailure = 31;
inline constexpr IoResult kIoLockViolation = 33;
inline constexpr IoResult kIoDiskFull = 39;
inline constexpr IoResult kIoFileExists = 80;

// What a failing call was doing; EIO maps to a different code on reads and
// writes, EEXIST is "access denied" only for a rename.
enum class IoOp { kRead, kWrite, kRename, kOther };

IoResult dosErrorFromErrno(int err, IoOp op);
// A short text for a result code, for console reports ("disk full").
std::string_view describeIoResult(IoResult result);
// The host's own words for a failure that was reported as result: the
// system's message for the error behind the latest mapping when that error
// gave this result ("Permission denied"), otherwise describeIoResult.
std::string hostReason(IoResult result);
// The host error (errno value) behind the latest mapping when that mapping
// gave result, else 0.
int hostErrorOf(IoResult result);
// Makes err the error behind result for hostReason: for a layer that
// reports a failed host call under a code of its own (a format's "no
// temporary name"), or again at a later call, and for the host's own
// mappings that give a code other than the error's (a missing directory is
// "path not found" while the host said ENOENT).
void noteHostError(int err, IoResult result);
// Makes reason the text hostReason gives for result until the next host
// error is mapped: for a failure found by the program itself whose code
// says less than its reason (a base that can number no more messages
// reports "disk full", 39).
void setHostReason(IoResult result, std::string reason);

enum class OpenMode {
  kReadOnly,    // an existing file, for reading
  kReadWrite,   // an existing file, for reading and writing
  kCreate,      // create or truncate, for reading and writing
  kAppend,      // an existing file, writes go to its end
  // Create or truncate exactly this spelling, for reading and writing,
  // without looking for the name under another case: for callers that know
  // the directory's names already.
  kCreateExact,
  // Create exactly this spelling only when no entry of exactly that name
  // exists (O_EXCL): an existing one is kIoFileExists and stays untouched.
  // Other spellings are not looked for (that would read the directory); the
  // caller rules them out, from a listing or with fileExists.
  kCreateNew,
  // Appends to the file, creating it when it is missing: every write goes to
  // the end, also when another process appends at the same time.
  kAppendOrCreate,
};

// Sharing requested by an open.  Deny-none needs nothing on this host;
// deny-write keeps a second deny-write writer of the same file out.
enum class ShareMode { kDenyNone, kDenyWrite };

// Deny-write sharing is a lock on this byte, far beyond the data of any file
// the program reads, so that it never meets the formats' own range locks.
inline constexpr std::uint64_t kDenyWriteSentinel = 0x7FFFFFFF00000000ull;

// What tells one file (or directory) from another whatever path names it:
// its device and inode; with its link count and size as seen with them.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t links = 0;
  std::uint64_t size = 0;
};

inline bool sameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode;
}

// What a directory entry is; for a symbolic link, what the link leads to.
enum class EntryKind {
  kRegular,
  kDirectory,
  kFifo,
  kSocket,
  kCharacterDevice,
  kBlockDevice,
  kNothing,  // a symbolic link that leads to no entry
  kOther,    // anything else, or an entry that cannot be looked at
};

// One entry of a directory listing.
struct DirectoryEntry {
  std::string name;
  EntryKind kind = EntryKind::kRegular;
  bool symbolicLink = false;
};

// What waits for the next sync point of a host.
struct SyncBacklog {
  std::size_t files = 0;
  std::size_t directories = 0;
};

// An open file.  The destructor closes it (its result is lost); call close()
// where the result matters.
class File {
 public:
  virtual ~File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Reads up to count bytes at the current position; got receives how many
  // were read (fewer only at the end of the file).
  [[nodiscard]] virtual IoResult read(void* buffer, std::size_t count, std::size_t& got) = 0;
  // Writes all count bytes at the current position, or fails; a write that
  // cannot complete is kIoDiskFull.  Some bytes may have reached the file
  // when it fails.
  [[nodiscard]] virtual IoResult write(const void* buffer, std::size_t count) = 0;
  [[nodiscard]] virtual IoResult seek(std::uint64_t position) = 0;
  // Reads or writes at an absolute position in one call where the host can,
  // else as a seek followed by read or write; the position after them is
  // unspecified.
  [[nodiscard]] virtual IoResult readAt(std::uint64_t position, void* buffer, std::size_t count,
                                        std::size_t& got);
  [[nodiscard]] virtual IoResult writeAt(std::uint64_t position, const void* buffer,
                                         std::size_t count);
  [[nodiscard]] virtual IoResult seekToEnd(std::uint64_t& position) = 0;
  [[nodiscard]] virtual IoResult size(std::uint64_t& bytes) = 0;
  // The size when the file was opened, where the host saw it then (else as
  // size): for a reader that opens a file and wants its size at once.  Never
  // for a file that stays open while others write it.
  [[nodiscard]] virtual IoResult sizeAtOpen(std::uint64_t& bytes) { return size(bytes); }
  [[nodiscard]] virtual IoResult truncate(std::uint64_t bytes) = 0;
  // Forces the data to disk while the file stays open.
  [[nodiscard]] virtual IoResult sync() = 0;
  // Forces the data to disk, and of the metadata only what reading it back
  // needs (its size): cheaper than sync where the size does not change.
  [[nodiscard]] virtual IoResult syncData() { return sync(); }
  // One attempt at a byte-range lock: kIoLockViolation when another holder
  // has it, kIoNotSupported when the file system has no locks.
  [[nodiscard]] virtual IoResult lockRange(std::uint64_t offset, std::uint64_t length) = 0;
  [[nodiscard]] virtual IoResult unlockRange(std::uint64_t offset, std::uint64_t length) = 0;
  [[nodiscard]] virtual IoResult close() = 0;
  // Gives a file made by createUnnamedFile the name path, in one step that
  // never replaces an entry of that exact name (kIoAccessDenied when one
  // exists).  kIoNotSupported for any other file, or where the host cannot
  // link an open file.
  [[nodiscard]] virtual IoResult linkAs(const std::string& path);
  // Device and inode of the open file, its link count and size; false when
  // the host cannot tell.
  using Identity = FileIdentity;
  [[nodiscard]] virtual bool identity(Identity& out);

 protected:
  File() = default;
};

// Deny-write sharing on a file that is open already, for a writer that
// keeps its file between its turns: the same exclusion as a deny-write open
// of the file (kIoAccessDenied while another writer has it; success where
// the file system has no locks), taken and given up without an open or a
// close.
[[nodiscard]] IoResult denyWriters(File& file);
[[nodiscard]] IoResult allowWriters(File& file);

class Host {
 public:
  virtual ~Host() = default;

  // Opens path.  For the modes that need an existing file, a missing file is
  // kIoFileNotFound (kIoPathNotFound when its directory is missing), and
  // anything but a regular file is refused without waiting (a named pipe or
  // a device could block the open or every read; a directory is no file).
  [[nodiscard]] virtual IoResult openFile(const std::string& path, OpenMode mode,
                                          ShareMode share, std::unique_ptr<File>& out) = 0;
  [[nodiscard]] IoResult openFile(const std::string& path, OpenMode mode,
                                  std::unique_ptr<File>& out) {
    return openFile(path, mode, ShareMode::kDenyNone, out);
  }
  // Creates a new empty file with a name that no file of dir has; name
  // receives its full path.
  [[nodiscard]] virtual IoResult createUniqueFile(const std::string& dir, std::string& name,
                                                  std::unique_ptr<File>& out) = 0;

  // Creates a file without a name in dir, for reading and writing: it
  // vanishes with its last descriptor unless linkAs names it, so a crash
  // leaves nothing behind.  kIoNotSupported where the file system cannot
  // make one; the caller then uses a named file.
  [[nodiscard]] virtual IoResult createUnnamedFile(const std::string& dir,
                                                   std::unique_ptr<File>& out);

  // The path under which an existing file is found: the last component
  // matched without regard to case, the exact spelling first.  The path
  // itself when nothing matches.
  virtual std::string resolvePath(const std::string& path) = 0;
  // True for an existing regular file (not a directory, device or socket).
  virtual bool fileExists(const std::string& path) = 0;
  virtual bool directoryExists(const std::string& path) = 0;
  // Size of any existing entry; -1 when there is none.
  virtual std::int64_t fileSize(const std::string& path) = 0;
  // The regular, not hidden files of dir whose names match the DOS wildcard
  // pattern ("*.MSG", "?" and "*") without regard to case.  Names whose part
  // before the extension is a decimal number come first, in ascending number,
  // then the others in byte order.  dir "" is the current directory.
  [[nodiscard]] virtual IoResult findFiles(const std::string& dir, std::string_view pattern,
                                           std::vector<std::string>& names) = 0;
  // Like findFiles, in no particular order, and as cheaply as the host can
  // (entry types from the listing itself where it gives them).
  [[nodiscard]] virtual IoResult listFiles(const std::string& dir, std::string_view pattern,
                                           std::vector<std::string>& names);
  // Every entry of dir whose name matches the pattern, whatever it is (not
  // only regular files; names that begin with "." excepted), in no
  // particular order, each with its kind: for a writer that must choose a
  // name no entry has, and a checker that reports what does not belong.
  // A host that cannot tell kinds gives the files of listFiles as regular.
  [[nodiscard]] virtual IoResult listEntries(const std::string& dir, std::string_view pattern,
                                             std::vector<DirectoryEntry>& entries);
  [[nodiscard]] virtual IoResult removeFile(const std::string& path) = 0;
  // With noReplace an existing target is kIoAccessDenied and stays untouched.
  [[nodiscard]] virtual IoResult renameFile(const std::string& from, const std::string& to,
                                            bool noReplace) = 0;
  [[nodiscard]] virtual IoResult makeDirectory(const std::string& path) = 0;

  // The identity of an existing file or directory, the same for every path
  // that names it (compare with sameFile); false when there is none.
  virtual bool fileIdentity(const std::string& path, FileIdentity& id) = 0;
  // True when this process may write the existing file or directory.
  virtual bool isWritable(const std::string& path) = 0;

  // This machine's name, this process's id, and whether a process of this
  // machine with the given id still runs.
  virtual std::string hostName() = 0;
  virtual std::int64_t processId() = 0;
  virtual bool processRunning(std::int64_t pid) = 0;

  // The local date and time with hundredths.
  virtual LocalTime now() = 0;
  virtual void sleepMilliseconds(unsigned milliseconds) = 0;

  // The program's own path, as the kernel names the executable.
  virtual std::string programPath() = 0;
  // path joined to the current directory, not normalised ("a/../b" stays);
  // path itself when it is absolute or empty, or when the current directory
  // cannot be found.
  virtual std::string absolutePath(const std::string& path) = 0;

  // Durability.  Writes reach the disk at sync points, never one by one.
  // The host keeps note of every file written through it since the last
  // sync point (a write, a truncation, a creation) and of every directory
  // in which it made, linked, renamed or removed a name.  syncWritten
  // flushes each of them once (the files' data, the directories' entries)
  // and forgets them.  A file removed meanwhile is passed over.  Every file
  // is tried; the first failure is returned, and what failed stays noted
  // for the next sync point.  A host that wraps another forwards all three
  // (they have no default, so that no wrapper loses the notes unseen).
  [[nodiscard]] virtual IoResult syncWritten() = 0;
  // The files and directories that wait for the next sync point.
  virtual SyncBacklog syncBacklog() = 0;
  // Flushes the entries of one directory ("" is the current directory).
  [[nodiscard]] virtual IoResult syncDirectory(const std::string& dir) = 0;

  // Console: bytes as they stand, and what the terminal can take.
  virtual void writeConsole(std::string_view bytes) = 0;
  // The error console (standard error), for a tool's diagnostics: bytes as
  // they stand.
  virtual void writeErrorConsole(std::string_view bytes) = 0;
  virtual bool consoleIsTerminal() = 0;
  virtual bool consoleIsUtf8() = 0;
};

// The host of this machine.  Lives for the whole process.
Host& systemHost();

// Helpers over a Host.
// Writes a whole file, creating or truncating it; removes nothing on error.
[[nodiscard]] IoResult writeWholeFile(Host& host, const std::string& path, std::string_view bytes);
// Reads a whole existing file into bytes.
[[nodiscard]] IoResult readWholeFile(Host& host, const std::string& path, std::string& bytes);
// The directory part of path including its last separator ("" for a bare name).
std::string directoryOf(const std::string& path);
// The last component of path.
std::string baseNameOf(const std::string& path);
// True when name matches the DOS wildcard pattern without regard to case.
bool matchesPattern(std::string_view name, std::string_view pattern);

}  // namespace tavrino

#endif  // TAVRINO_BASE_HOST_H_
