// The host of a POSIX machine (Linux first).  This file holds every system
// call of the program; nothing else includes a POSIX header.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <unordered_set>
#include <vector>

#include "base/host.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace tavrino {
namespace {

// Every look at a file asks for its type, size and identity only, never its
// times.  On Linux a query of the times makes the file's next change take a
// fine-grained time, which moves the coarse clock of every other file along
// as well: a file written between two data flushes then has a new time at
// each flush, and each flush has to write the file's inode too (measured: a
// JAM save that looked at its open files with fstat made the data flushes
// of an announcing SCAN cost half again as much).
int statNarrow(int dirFd, const char* path, int flags, struct stat& st) {
#ifdef STATX_INO
  static std::atomic<bool> statxMissing{false};
  if (!statxMissing.load(std::memory_order_relaxed)) {
    struct statx sx;
    constexpr unsigned kMask = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE;
    if (::statx(dirFd, path, flags, kMask, &sx) == 0) {
      st = {};
      st.st_mode = sx.stx_mode;
      st.st_ino = static_cast<ino_t>(sx.stx_ino);
      st.st_nlink = static_cast<nlink_t>(sx.stx_nlink);
      st.st_size = static_cast<off_t>(sx.stx_size);
      st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
      return 0;
    }
    // A kernel without statx says ENOSYS; a sandbox that filters it out may
    // say EPERM, which statx itself never answers for a file.
    if (errno != ENOSYS && errno != EPERM) return -1;
    statxMissing.store(true, std::memory_order_relaxed);
  }
#endif
  return ::fstatat(dirFd, path, &st, flags);
}

int statPath(const std::string& path, struct stat& st) {
  return statNarrow(AT_FDCWD, path.c_str(), 0, st);
}
int statOpen(int fd, struct stat& st) { return statNarrow(fd, "", AT_EMPTY_PATH, st); }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  }
  return true;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return statPath(path, st) == 0 && S_ISDIR(st.st_mode);
}

// The error of a call on a directory, or on a name in a directory that is
// missing: ENOENT is DOS "path not found" then, not "file not found".  The
// reason shown stays the host's ("No such file or directory"), not the one
// of ENOTDIR, which says that a part of the path is a file.
IoResult directoryError(int err, IoOp op) {
  if (err != ENOENT) return dosErrorFromErrno(err, op);
  const IoResult result = dosErrorFromErrno(ENOTDIR, op);
  noteHostError(ENOENT, result);
  return result;
}

// An ENOENT whose directory is missing is "path not found"; everything else
// goes through the one mapping.
IoResult pathError(int err, const std::string& path, IoOp op) {
  if (err == ENOENT) {
    const std::string dir = directoryOf(path);
    if (!dir.empty() && !isDirectory(dir)) return directoryError(err, op);
  }
  return dosErrorFromErrno(err, op);
}

class DirHandle final {
 public:
  explicit DirHandle(const std::string& dir) : dir_(::opendir(dir.empty() ? "." : dir.c_str())) {}
  ~DirHandle() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// Calls visit(directory descriptor, entry) for each entry of dir whose name
// matches the DOS wildcard pattern, hidden names (a leading ".") excepted.
template <typename Visit>
IoResult forEachMatch(const std::string& dir, std::string_view pattern, Visit&& visit) {
  DirHandle d(dir);
  if (d.get() == nullptr) {
    const int err = errno;
    // The directory of a search is its path: missing means path not found.
    return directoryError(err, IoOp::kRead);
  }
  const int dirFd = ::dirfd(d.get());
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(d.get());
    if (entry == nullptr) return errno != 0 ? dosErrorFromErrno(errno, IoOp::kRead) : kIoOk;
    const std::string_view name = entry->d_name;
    if (name.empty() || name.front() == '.' || !matchesPattern(name, pattern)) continue;
    visit(dirFd, *entry);
  }
}

// Names with at most this many letters are matched by trying each spelling
// (2^letters lookups) instead of reading the whole directory: the numbered
// message files ("123.msg") stay cheap to find however large their
// directory grows.
constexpr int kMaxLettersToSpell = 4;

// The smallest (in byte order) entry name of dir that equals base without
// regard to ASCII case and is not spelled like exclude; "" when none.
std::string findCaseTwin(const std::string& dir, std::string_view base, std::string_view exclude) {
  std::vector<std::size_t> letters;
  for (std::size_t i = 0; i < base.size(); ++i) {
    const char c = base[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) letters.push_back(i);
  }
  if (letters.size() <= static_cast<std::size_t>(kMaxLettersToSpell)) {
    std::string best;
    std::string name(base);
    for (unsigned mask = 0; mask < (1u << letters.size()); ++mask) {
      for (std::size_t k = 0; k < letters.size(); ++k) {
        const char c = base[letters[k]];
        name[letters[k]] = (mask >> k) & 1u ? asciiUpper(c) : asciiLower(c);
      }
      struct stat st;
      if (name != exclude && (best.empty() || name < best) &&
          statNarrow(AT_FDCWD, (dir + name).c_str(), AT_SYMLINK_NOFOLLOW, st) == 0) {
        best = name;
      }
    }
    return best;
  }
  DirHandle d(dir);
  if (d.get() == nullptr) return {};
  std::string best;
  while (const dirent* entry = ::readdir(d.get())) {
    const std::string_view name = entry->d_name;
    if (name != exclude && equalsIgnoringCase(name, base) && (best.empty() || name < best)) {
      best = name;
    }
  }
  return best;
}

// Names whose part before the last '.' is a decimal number sort first, by
// value, then the rest by bytes: the order in which a DOS search would have
// returned numbered messages written one after another.  Each name's rank
// is found once, not at every comparison: a number of up to 18 digits is
// its own rank; longer numbers (all larger) and other names rank above
// every such number and compare by their digits or bytes.
void sortInDirectoryOrder(std::vector<std::string>& names) {
  constexpr std::uint64_t kLongNumber = std::uint64_t{1} << 62;
  constexpr std::uint64_t kOther = std::uint64_t{1} << 63;
  struct Key {
    std::uint64_t rank;
    std::size_t index;
  };
  const auto digitsOf = [](std::string_view name) -> std::string_view {
    const std::size_t dot = name.rfind('.');
    const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
    if (stem.empty() || !std::all_of(stem.begin(), stem.end(),
                                     [](char c) { return c >= '0' && c <= '9'; })) {
      return {};
    }
    // Without leading zeros; compared as digit strings, so any length is safe.
    const std::size_t first = stem.find_first_not_of('0');
    return first == std::string_view::npos ? stem.substr(stem.size() - 1) : stem.substr(first);
  };
  const auto rankOf = [&](std::string_view name) {
    const std::string_view digits = digitsOf(name);
    if (digits.empty()) return kOther;
    if (digits.size() > 18) return kLongNumber;
    std::uint64_t value = 0;
    for (const char c : digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return value;
  };
  std::vector<Key> keys;
  keys.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) keys.push_back({rankOf(names[i]), i});
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    const std::string& nameA = names[a.index];
    const std::string& nameB = names[b.index];
    if (a.rank == kLongNumber) {
      const std::string_view digitsA = digitsOf(nameA);
      const std::string_view digitsB = digitsOf(nameB);
      if (digitsA.size() != digitsB.size()) return digitsA.size() < digitsB.size();
      if (const int c = digitsA.compare(digitsB); c != 0) return c < 0;
    }
    return nameA < nameB;
  });
  std::vector<std::string> sorted;
  sorted.reserve(names.size());
  for (const Key& key : keys) sorted.push_back(std::move(names[key.index]));
  names.swap(sorted);
}

FileIdentity identityOf(const struct stat& st) {
  FileIdentity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.links = static_cast<std::uint64_t>(st.st_nlink);
  id.size = static_cast<std::uint64_t>(st.st_size);
  return id;
}

// The directory that holds the entry path names, as a path to open.
std::string directoryKey(const std::string& path) {
  std::string dir = directoryOf(path);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir.empty() ? std::string(".") : dir;
}

class PosixFile;

// What waits for the next sync point (HOST rule: work becomes durable at
// sync points, never per message): the files written through this host,
// by their descriptor while they are open and by the name they had once
// they are closed, and the directories whose entries changed.  The program
// is single-threaded; a child of fork() gets its own copy.
class SyncNotes {
 public:
  // Every open file that may be written, so that a rename finds it
  // whether or not it has been written yet.
  void fileOpened(PosixFile* file) { writable_.insert(file); }
  void fileWritten(PosixFile* file);
  void fileSynced(PosixFile* file) { open_.erase(file); }
  void fileClosed(PosixFile* file, const std::string& path, bool written) {
    writable_.erase(file);
    if (!written) return;
    open_.erase(file);
    if (!path.empty()) closed_.insert(path);
  }
  void entryChanged(const std::string& path) { directories_.insert(directoryKey(path)); }
  void removed(const std::string& path) {
    closed_.erase(path);
    entryChanged(path);
  }
  void renamed(const std::string& from, const std::string& to);
  IoResult sync();
  SyncBacklog backlog() const { return {open_.size() + closed_.size(), directories_.size()}; }

 private:
  IoResult syncFileSystems();

  std::unordered_set<PosixFile*> writable_;
  std::unordered_set<PosixFile*> open_;
  std::unordered_set<std::string> closed_;
  std::unordered_set<std::string> directories_;
};

SyncNotes& syncNotes() {
  static SyncNotes notes;
  return notes;
}

// Whether linkat accepts AT_EMPTY_PATH for this process (it needs a
// capability on many kernels); once refused, the /proc/self/fd path is used.
bool gEmptyPathLinkRefused = false;

class PosixFile final : public File {
 public:
  PosixFile(int fd, std::string path, bool writable, bool unnamed = false)
      : fd_(fd), path_(std::move(path)), writable_(writable), unnamed_(unnamed) {
    if (writable_) syncNotes().fileOpened(this);
  }
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
    forgetDescriptor();
  }

  // The data written reaches the disk at the next sync point.
  void markWritten() {
    if (dirty_) return;
    dirty_ = true;
    syncNotes().fileWritten(this);
  }
  const std::string& path() const { return path_; }
  void setPath(std::string path) { path_ = std::move(path); }
  int descriptor() const { return fd_; }
  void markSynced() { dirty_ = false; }

  IoResult read(void* buffer, std::size_t count, std::size_t& got) override {
    return readAll(buffer, count, got,
                   [&](char* to, std::size_t n, std::size_t) { return ::read(fd_, to, n); });
  }

  IoResult write(const void* buffer, std::size_t count) override {
    markWritten();
    return writeAll(buffer, count, [&](const char* from, std::size_t n, std::size_t) {
      return ::write(fd_, from, n);
    });
  }

  IoResult seek(std::uint64_t position) override {
    if (position > kMaxOffset) return dosErrorFromErrno(EINVAL, IoOp::kOther);
    if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) {
      return dosErrorFromErrno(errno, IoOp::kOther);
    }
    return kIoOk;
  }

  IoResult readAt(std::uint64_t position, void* buffer, std::size_t count,
                  std::size_t& got) override {
    got = 0;
    if (position > kMaxOffset) return dosErrorFromErrno(EINVAL, IoOp::kRead);
    return readAll(buffer, count, got, [&](char* to, std::size_t n, std::size_t done) {
      return ::pread(fd_, to, n, static_cast<off_t>(position + done));
    });
  }

  IoResult writeAt(std::uint64_t position, const void* buffer, std::size_t count) override {
    if (position > kMaxOffset || count > kMaxOffset - position) {
      return dosErrorFromErrno(EFBIG, IoOp::kWrite);
    }
    markWritten();
    return writeAll(buffer, count, [&](const char* from, std::size_t n, std::size_t done) {
      return ::pwrite(fd_, from, n, static_cast<off_t>(position + done));
    });
  }

  // linkat refuses an existing name, so no other file is ever replaced.
  IoResult linkAs(const std::string& path) override {
    if (!unnamed_ || fd_ < 0) return kIoNotSupported;
    if (!gEmptyPathLinkRefused) {
      if (::linkat(fd_, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return linked(path);
      // Without the capability the kernel answers ENOENT (or EPERM).
      if (errno != ENOENT && errno != EPERM && errno != EINVAL) {
        return pathError(errno, path, IoOp::kRename);
      }
      if (errno == ENOENT && !isDirectory(directoryOf(path).empty() ? std::string(".")
                                                                    : directoryOf(path))) {
        return pathError(errno, path, IoOp::kRename);
      }
      gEmptyPathLinkRefused = true;
    }
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
    if (::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return linked(path);
    if (errno == ENOENT && !isDirectory("/proc/self/fd")) return kIoNotSupported;
    return pathError(errno, path, IoOp::kRename);
  }

  bool identity(Identity& out) override {
    struct stat st;
    if (statOpen(fd_, st) != 0) return false;
    out = identityOf(st);
    return true;
  }

  IoResult seekToEnd(std::uint64_t& position) override {
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) return dosErrorFromErrno(errno, IoOp::kOther);
    position = static_cast<std::uint64_t>(end);
    return kIoOk;
  }

  // The size the open saw (a read-only open looks at the file anyway), so
  // that a reader that wants it right away needs no second fstat.
  void rememberSizeAtOpen(std::uint64_t bytes) {
    sizeAtOpen_ = bytes;
    sizeAtOpenValid_ = true;
  }

  IoResult sizeAtOpen(std::uint64_t& bytes) override {
    if (!sizeAtOpenValid_) return size(bytes);
    bytes = sizeAtOpen_;
    return kIoOk;
  }

  IoResult size(std::uint64_t& bytes) override {
    struct stat st;
    if (statOpen(fd_, st) != 0) return dosErrorFromErrno(errno, IoOp::kOther);
    bytes = static_cast<std::uint64_t>(st.st_size);
    return kIoOk;
  }

  IoResult truncate(std::uint64_t bytes) override {
    if (bytes > kMaxOffset) return dosErrorFromErrno(EINVAL, IoOp::kWrite);
    markWritten();
    while (::ftruncate(fd_, static_cast<off_t>(bytes)) != 0) {
      if (errno != EINTR) return dosErrorFromErrno(errno, IoOp::kWrite);
    }
    return kIoOk;
  }

  IoResult sync() override {
    if (::fsync(fd_) != 0) return dosErrorFromErrno(errno, IoOp::kWrite);
    synced();
    return kIoOk;
  }

  IoResult syncData() override {
    if (::fdatasync(fd_) != 0) return dosErrorFromErrno(errno, IoOp::kWrite);
    synced();
    return kIoOk;
  }

  // Byte-range locks are open-file-description locks, never classic POSIX
  // record locks.  Classic locks are broken by design: they belong to the
  // process, and closing ANY descriptor of the file drops them all, so the
  // formats that read a companion file by name while holding a lock would
  // lose it unnoticed.  An OFD lock belongs to this open and lives until it
  // is closed; it also conflicts with classic locks, so other software that
  // locks the same byte the classic way is kept out as well.
  //
  // DOS locks are exclusive.  A read-only open cannot hold a write lock, so
  // it takes a read lock: it still keeps every writer's lock out.
  IoResult lockRange(std::uint64_t offset, std::uint64_t length) override {
    return setLock(writable_ ? F_WRLCK : F_RDLCK, offset, length);
  }
  IoResult unlockRange(std::uint64_t offset, std::uint64_t length) override {
    return setLock(F_UNLCK, offset, length);
  }

  IoResult close() override {
    if (fd_ < 0) return dosErrorFromErrno(EBADF, IoOp::kOther);
    const int fd = fd_;
    fd_ = -1;
    forgetDescriptor();
    // Never retried: on Linux the descriptor is gone even when close reports
    // EINTR, and a retry could close a descriptor another open just got.
    if (::close(fd) != 0 && errno != EINTR) return dosErrorFromErrno(errno, IoOp::kWrite);
    return kIoOk;
  }

 private:
  static constexpr std::uint64_t kMaxOffset =
      static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

  IoResult setLock(short type, std::uint64_t offset, std::uint64_t length) {
    if (offset > kMaxOffset || length > kMaxOffset - offset) {
      return dosErrorFromErrno(EOVERFLOW, IoOp::kOther);
    }
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = static_cast<off_t>(length);
    lock.l_pid = 0;  // required to be 0 for OFD locks
    if (::fcntl(fd_, F_OFD_SETLK, &lock) == 0) return kIoOk;
    switch (errno) {
      case EAGAIN:
      case EACCES:
        return kIoLockViolation;  // someone else holds it: the caller retries
      case ENOLCK:
      case EINVAL:
      case ENOSYS:
      case EOPNOTSUPP:
        return kIoNotSupported;  // no locking on this file system
      default:
        return dosErrorFromErrno(errno, IoOp::kOther);
    }
  }

  // Reads until count bytes or the end of the file, through step(to, n,
  // done), which is one read call.  Every file this host opens is a
  // regular file, which gives fewer bytes than asked only at its end: a
  // short read ends the reading without a second call that finds nothing.
  template <typename Step>
  static IoResult readAll(void* buffer, std::size_t count, std::size_t& got, Step step) {
    got = 0;
    auto* bytes = static_cast<char*>(buffer);
    while (got < count) {
      const ssize_t n = step(bytes + got, count - got, got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return dosErrorFromErrno(errno, IoOp::kRead);
      }
      got += static_cast<std::size_t>(n);
      if (n == 0 || got < count) break;
    }
    return kIoOk;
  }

  template <typename Step>
  static IoResult writeAll(const void* buffer, std::size_t count, Step step) {
    const auto* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n = step(bytes + done, count - done, done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return dosErrorFromErrno(errno, IoOp::kWrite);
      }
      // A write that makes no progress will not make any on a retry either.
      if (n == 0) return dosErrorFromErrno(ENOSPC, IoOp::kWrite);
      done += static_cast<std::size_t>(n);
    }
    return kIoOk;
  }

  IoResult linked(const std::string& path) {
    unnamed_ = false;
    path_ = path;
    syncNotes().entryChanged(path);
    return kIoOk;
  }

  // Flushed on its own: the next sync point need not flush it again.
  void synced() {
    if (!dirty_) return;
    dirty_ = false;
    syncNotes().fileSynced(this);
  }

  // Once the descriptor is gone, what it wrote is flushed by name; a file
  // that never got a name has vanished with it.
  void forgetDescriptor() {
    if (!writable_ || forgotten_) return;
    forgotten_ = true;
    syncNotes().fileClosed(this, unnamed_ ? std::string() : path_, dirty_);
    dirty_ = false;
  }

  int fd_;
  std::string path_;
  bool writable_;
  bool unnamed_;
  bool dirty_ = false;
  bool forgotten_ = false;
  std::uint64_t sizeAtOpen_ = 0;
  bool sizeAtOpenValid_ = false;
};

void SyncNotes::fileWritten(PosixFile* file) {
  open_.insert(file);
  // Written before and closed since: the open file is flushed for both.
  closed_.erase(file->path());
}

void SyncNotes::renamed(const std::string& from, const std::string& to) {
  entryChanged(from);
  entryChanged(to);
  if (closed_.erase(from) != 0) closed_.insert(to);
  for (PosixFile* file : writable_) {
    if (file->path() == from) file->setPath(to);
  }
}

// Flushes a file that is closed by its name.  A file that went away (a
// temporary file removed, a message another program took) needs nothing.
IoResult syncByName(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ENOENT ? kIoOk : dosErrorFromErrno(errno, IoOp::kWrite);
  IoResult result = kIoOk;
  if (::fdatasync(fd) != 0) result = dosErrorFromErrno(errno, IoOp::kWrite);
  ::close(fd);
  return result;
}

IoResult syncDirectoryByName(const std::string& dir) {
  int fd;
  do {
    fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ENOENT ? kIoOk : dosErrorFromErrno(errno, IoOp::kWrite);
  IoResult result = kIoOk;
  // Some file systems cannot flush a directory (EINVAL): nothing to wait for.
  if (::fsync(fd) != 0 && errno != EINVAL) result = dosErrorFromErrno(errno, IoOp::kWrite);
  ::close(fd);
  return result;
}

// Up to this many files and directories are flushed one by one; beyond
// it, one flush of each file system that holds them is cheaper by far (a
// run that stored thousands of Fido messages would otherwise wait for
// thousands of flushes) and just as safe: it flushes everything the file
// system holds, these among it.
constexpr std::size_t kFlushOneByOneUpTo = 16;

IoResult SyncNotes::sync() {
  if (open_.size() + closed_.size() + directories_.size() > kFlushOneByOneUpTo) {
    return syncFileSystems();
  }
  IoResult first = kIoOk;
  const auto note = [&](IoResult result) {
    if (first == kIoOk) first = result;
  };
  for (auto it = open_.begin(); it != open_.end();) {
    PosixFile* file = *it;
    if (::fdatasync(file->descriptor()) != 0) {
      note(dosErrorFromErrno(errno, IoOp::kWrite));
      ++it;
      continue;
    }
    file->markSynced();
    it = open_.erase(it);
  }
  for (auto it = closed_.begin(); it != closed_.end();) {
    if (const IoResult result = syncByName(*it); result != kIoOk) {
      note(result);
      ++it;
      continue;
    }
    it = closed_.erase(it);
  }
  // The directories last: a name made for a file is flushed with the file's
  // data already on the disk.
  for (auto it = directories_.begin(); it != directories_.end();) {
    if (const IoResult result = syncDirectoryByName(*it); result != kIoOk) {
      note(result);
      ++it;
      continue;
    }
    it = directories_.erase(it);
  }
  return first;
}

IoResult SyncNotes::syncFileSystems() {
  std::unordered_set<std::string> places = directories_;
  for (const std::string& path : closed_) places.insert(directoryKey(path));
  for (const PosixFile* file : open_) {
    if (!file->path().empty()) places.insert(directoryKey(file->path()));
  }
  std::vector<std::uint64_t> devices;
  for (const std::string& place : places) {
    struct stat st;
    if (statPath(place, st) != 0) continue;  // gone: nothing of it to flush
    const auto device = static_cast<std::uint64_t>(st.st_dev);
    if (std::find(devices.begin(), devices.end(), device) != devices.end()) continue;
    int fd;
    do {
      fd = ::open(place.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      return dosErrorFromErrno(errno, IoOp::kWrite);
    }
    const int flushed = ::syncfs(fd);
    const int err = errno;
    ::close(fd);
    if (flushed != 0) return dosErrorFromErrno(err, IoOp::kWrite);
    devices.push_back(device);
  }
  for (PosixFile* file : open_) file->markSynced();
  open_.clear();
  closed_.clear();
  directories_.clear();
  return kIoOk;
}

// Writes all of bytes to a console descriptor, as far as it takes them.
void writeAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to report a console failure
    done += static_cast<std::size_t>(n);
  }
}

class PosixHost final : public Host {
 public:
  IoResult openFile(const std::string& path, OpenMode mode, ShareMode share,
                    std::unique_ptr<File>& out) override {
    out.reset();
    // A file that exists under its exact name is opened without a lookup;
    // the name is resolved without regard to case only when that fails.
    const bool existingOnly = mode == OpenMode::kReadOnly || mode == OpenMode::kReadWrite ||
                              mode == OpenMode::kAppend;
    // An exclusive create never looks for other spellings (its caller rules
    // them out); O_EXCL refuses the exact name.
    const bool exact = mode == OpenMode::kCreateExact || mode == OpenMode::kCreateNew;
    // The name opened: the one given, or the one found under another case.
    std::string resolved;
    if (!existingOnly && !exact) resolved = resolvePath(path);
    const std::string* actual = existingOnly || exact ? &path : &resolved;
    const bool denyWrite = share == ShareMode::kDenyWrite;
    int flags = O_CLOEXEC;
    switch (mode) {
      case OpenMode::kReadOnly: flags |= O_RDONLY; break;
      case OpenMode::kReadWrite: flags |= O_RDWR; break;
      // Under deny-write the file is truncated only once the sharing lock is
      // held, so a refused open never destroys the holder's data.
      case OpenMode::kCreate:
      case OpenMode::kCreateExact: flags |= O_RDWR | O_CREAT | (denyWrite ? 0 : O_TRUNC); break;
      case OpenMode::kAppend: flags |= O_WRONLY | O_APPEND; break;
      case OpenMode::kCreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
      case OpenMode::kAppendOrCreate: flags |= O_WRONLY | O_APPEND | O_CREAT; break;
    }
    // An existing file is opened without waiting: a named pipe would block
    // the open (or every read), a device could; either is refused below.
    // For a regular file O_NONBLOCK changes nothing, except that a lease of
    // another program (a file server's oplock) answers EWOULDBLOCK at once
    // instead of being broken: such an open is made again the waiting way.
    if (existingOnly) flags |= O_NONBLOCK;
    int fd = openRetrying(*actual, flags);
    if (fd < 0 && errno == EWOULDBLOCK && existingOnly) {
      fd = openRetrying(*actual, flags & ~O_NONBLOCK);
    }
    if (fd < 0 && errno == ENOENT && existingOnly) {
      resolved = resolvePath(path);
      if (resolved != path) {
        actual = &resolved;
        fd = openRetrying(*actual, flags);
      } else {
        errno = ENOENT;
      }
    }
    if (fd < 0) {
      if (errno == EEXIST && mode == OpenMode::kCreateNew) return kIoFileExists;
      return pathError(errno, *actual, IoOp::kOther);
    }

    auto file = std::make_unique<PosixFile>(fd, *actual, mode != OpenMode::kReadOnly);
    switch (mode) {
      case OpenMode::kCreate:
      case OpenMode::kCreateExact:
        // Created or cut to nothing: the size must reach the disk too.
        syncNotes().entryChanged(*actual);
        file->markWritten();
        break;
      case OpenMode::kCreateNew:
      case OpenMode::kAppendOrCreate:
        syncNotes().entryChanged(*actual);
        break;
      default:
        break;
    }
    if (existingOnly) {
      // Linux opens a directory for reading; DOS does not.  Anything else
      // that is no regular file (a pipe, a socket, a device) is no file of
      // this program's either.
      struct stat st;
      if (statOpen(fd, st) != 0) return dosErrorFromErrno(errno, IoOp::kOther);
      if (S_ISDIR(st.st_mode)) return dosErrorFromErrno(EISDIR, IoOp::kOther);
      if (!S_ISREG(st.st_mode)) return dosErrorFromErrno(ENXIO, IoOp::kOther);
      file->rememberSizeAtOpen(static_cast<std::uint64_t>(st.st_size));
    }
    if (denyWrite) {
      // Deny-write sharing: a lock on the sentinel byte, exclusive for
      // writers.  Two deny-write readers coexist; a deny-write writer and
      // any other deny-write open keep each other out.
      if (const IoResult result = denyWriters(*file); result != kIoOk) return result;
      if (mode == OpenMode::kCreate || mode == OpenMode::kCreateExact) {
        if (const IoResult result = file->truncate(0); result != kIoOk) return result;
      }
    }
    out = std::move(file);
    return kIoOk;
  }

  IoResult createUnnamedFile(const std::string& dir, std::unique_ptr<File>& out) override {
    out.reset();
#ifdef O_TMPFILE
    const std::string where = dir.empty() ? std::string(".") : dir;
    int fd;
    do {
      fd = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      const int err = errno;
      // Kernels and file systems without unnamed files refuse in these ways.
      if (err == EOPNOTSUPP || err == EISDIR || err == EINVAL) return kIoNotSupported;
      return directoryError(err, IoOp::kWrite);
    }
    out = std::make_unique<PosixFile>(fd, std::string(), true, true);
    return kIoOk;
#else
    (void)dir;
    return kIoNotSupported;
#endif
  }

  IoResult createUniqueFile(const std::string& dir, std::string& name,
                            std::unique_ptr<File>& out) override {
    out.reset();
    std::string prefix = dir;
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    // Names of two letters and six digits: O_EXCL makes the name one that no
    // entry has exactly, and with so few letters a differently cased twin is
    // ruled out by a few lookups instead of a read of the whole directory.
    // Seeded again in every process: a child of fork() would otherwise draw
    // the same names as its parent and its siblings.
    static std::mt19937 random;
    static pid_t seededFor = 0;
    if (seededFor != ::getpid()) {
      seededFor = ::getpid();
      random.seed(static_cast<std::mt19937::result_type>(std::random_device{}() ^
                                                         static_cast<unsigned>(seededFor)));
    }
    std::uniform_int_distribution<int> digits(0, 999999);
    for (int attempt = 0; attempt < 1000; ++attempt) {
      char base[16];
      std::snprintf(base, sizeof base, "tv%06d", digits(random));
      if (!findCaseTwin(prefix, base, "").empty()) continue;
      const std::string candidate = prefix + base;
      int fd;
      do {
        fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      } while (fd < 0 && errno == EINTR);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        const int err = errno;
        return directoryError(err, IoOp::kWrite);
      }
      name = candidate;
      syncNotes().entryChanged(candidate);
      out = std::make_unique<PosixFile>(fd, candidate, true);
      return kIoOk;
    }
    return dosErrorFromErrno(EEXIST, IoOp::kOther);
  }

  std::string resolvePath(const std::string& path) override {
    const std::string base = baseNameOf(path);
    if (base.empty() || base == "." || base == "..") return path;
    struct stat st;
    // The exact spelling wins.
    if (statNarrow(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, st) == 0) return path;
    const std::string dir = directoryOf(path);
    const std::string twin = findCaseTwin(dir, base, base);
    return twin.empty() ? path : dir + twin;
  }

  bool fileExists(const std::string& path) override {
    struct stat st;
    return statResolved(path, st) && S_ISREG(st.st_mode);
  }

  bool directoryExists(const std::string& path) override { return isDirectory(path); }

  std::int64_t fileSize(const std::string& path) override {
    struct stat st;
    if (!statResolved(path, st)) return -1;
    return static_cast<std::int64_t>(st.st_size);
  }

  IoResult findFiles(const std::string& dir, std::string_view pattern,
                     std::vector<std::string>& names) override {
    const IoResult result = listFiles(dir, pattern, names);
    if (result == kIoOk) sortInDirectoryOrder(names);
    return result;
  }

  IoResult listFiles(const std::string& dir, std::string_view pattern,
                     std::vector<std::string>& names) override {
    names.clear();
    return forEachMatch(dir, pattern, [&](int dirFd, const dirent& entry) {
      // The listing tells most entry types itself; a link, or a file system
      // that does not say, needs a look at what the name leads to.
      bool regular = entry.d_type == DT_REG;
      if (entry.d_type == DT_UNKNOWN || entry.d_type == DT_LNK) {
        struct stat st;
        regular = statNarrow(dirFd, entry.d_name, 0, st) == 0 && S_ISREG(st.st_mode);
      }
      if (regular) names.emplace_back(entry.d_name);
    });
  }

  IoResult listEntries(const std::string& dir, std::string_view pattern,
                       std::vector<DirectoryEntry>& entries) override {
    entries.clear();
    return forEachMatch(dir, pattern, [&](int dirFd, const dirent& entry) {
      DirectoryEntry found{entry.d_name, EntryKind::kOther, entry.d_type == DT_LNK};
      unsigned char type = entry.d_type;
      struct stat st;
      if (type == DT_UNKNOWN && statNarrow(dirFd, entry.d_name, AT_SYMLINK_NOFOLLOW, st) == 0) {
        found.symbolicLink = S_ISLNK(st.st_mode);
        type = static_cast<unsigned char>(IFTODT(st.st_mode));
      }
      if (type == DT_LNK) {
        // What the link leads to.
        if (statNarrow(dirFd, entry.d_name, 0, st) == 0) {
          type = static_cast<unsigned char>(IFTODT(st.st_mode));
        } else if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) {
          found.kind = EntryKind::kNothing;
        }
      }
      switch (type) {
        case DT_REG: found.kind = EntryKind::kRegular; break;
        case DT_DIR: found.kind = EntryKind::kDirectory; break;
        case DT_FIFO: found.kind = EntryKind::kFifo; break;
        case DT_SOCK: found.kind = EntryKind::kSocket; break;
        case DT_CHR: found.kind = EntryKind::kCharacterDevice; break;
        case DT_BLK: found.kind = EntryKind::kBlockDevice; break;
        default: break;
      }
      entries.push_back(std::move(found));
    });
  }

  IoResult removeFile(const std::string& path) override {
    if (::unlink(path.c_str()) == 0) {
      syncNotes().removed(path);
      return kIoOk;
    }
    if (errno != ENOENT) return pathError(errno, path, IoOp::kOther);
    const std::string actual = resolvePath(path);
    if (actual == path) return pathError(ENOENT, path, IoOp::kOther);
    if (::unlink(actual.c_str()) != 0) return pathError(errno, actual, IoOp::kOther);
    syncNotes().removed(actual);
    return kIoOk;
  }

  IoResult renameFile(const std::string& from, const std::string& to, bool noReplace) override {
    const std::string source = resolvePath(from);
    if (!noReplace) {
      // Replacing a target that exists under another case keeps its name.
      const std::string target = resolvePath(to);
      if (::rename(source.c_str(), target.c_str()) != 0) {
        return pathError(errno, source, IoOp::kRename);
      }
      syncNotes().renamed(source, target);
      return kIoOk;
    }
    // A name that differs only in case is the same name to FidoNet software.
    if (resolvePath(to) != to) return dosErrorFromErrno(EEXIST, IoOp::kRename);
    if (renameNoReplace(source, to) == 0) {
      syncNotes().renamed(source, to);
      return kIoOk;
    }
    int err = errno;
    if (err != EINVAL && err != ENOSYS) return pathError(err, source, IoOp::kRename);
    // No RENAME_NOREPLACE here: link() refuses an existing target just as
    // atomically; the old name is removed once the new one is in place.
    if (::link(source.c_str(), to.c_str()) != 0) return pathError(errno, source, IoOp::kRename);
    if (::unlink(source.c_str()) != 0) {
      err = errno;
      ::unlink(to.c_str());
      return dosErrorFromErrno(err, IoOp::kRename);
    }
    syncNotes().renamed(source, to);
    return kIoOk;
  }

  IoResult makeDirectory(const std::string& path) override {
    if (::mkdir(path.c_str(), 0777) == 0) {
      std::string entry = path;
      while (entry.size() > 1 && entry.back() == '/') entry.pop_back();
      syncNotes().entryChanged(entry);
      return kIoOk;
    }
    const int err = errno;
    // Like a rename, mkdir puts a new name into a directory: a taken name is
    // access denied, a missing parent is path not found.
    return directoryError(err, IoOp::kRename);
  }

  bool fileIdentity(const std::string& path, FileIdentity& id) override {
    struct stat st;
    if (statPath(resolvePath(path), st) != 0) return false;
    id = identityOf(st);
    return true;
  }

  bool isWritable(const std::string& path) override {
    return ::access(resolvePath(path).c_str(), W_OK) == 0;
  }

  std::string hostName() override {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
  }

  std::int64_t processId() override { return static_cast<std::int64_t>(::getpid()); }

  bool processRunning(std::int64_t pid) override {
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
    // EPERM: it runs, under another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
  }

  LocalTime now() override {
    struct timespec ts = {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // A run asks for the time at every log line: the local time of a second
    // is worked out once.
    thread_local time_t lastSecond = -1;
    thread_local struct tm t = {};
    if (ts.tv_sec != lastSecond) {
      ::localtime_r(&ts.tv_sec, &t);
      lastSecond = ts.tv_sec;
    }
    LocalTime result;
    result.parts.year = static_cast<std::uint16_t>(t.tm_year + 1900);
    result.parts.month = static_cast<std::uint16_t>(t.tm_mon + 1);
    result.parts.day = static_cast<std::uint16_t>(t.tm_mday);
    result.parts.hour = static_cast<std::uint16_t>(t.tm_hour);
    result.parts.minute = static_cast<std::uint16_t>(t.tm_min);
    result.parts.second = static_cast<std::uint16_t>(std::min(t.tm_sec, 59));  // no leap second
    result.hundredths = static_cast<std::uint16_t>(ts.tv_nsec / 10'000'000);
    return result;
  }

  void sleepMilliseconds(unsigned milliseconds) override {
    struct timespec wait = {};
    wait.tv_sec = static_cast<time_t>(milliseconds / 1000);
    wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1'000'000L;
    struct timespec rest = {};
    while (::nanosleep(&wait, &rest) != 0 && errno == EINTR) wait = rest;
  }

  std::string programPath() override {
    std::string path(256, '\0');
    for (;;) {
      const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
      if (n < 0) return {};
      if (static_cast<std::size_t>(n) < path.size()) {
        path.resize(static_cast<std::size_t>(n));
        return path;
      }
      path.resize(path.size() * 2);  // may have been cut: try a larger buffer
    }
  }

  std::string absolutePath(const std::string& path) override {
    if (path.empty() || path[0] == '/') return path;
    std::string dir(256, '\0');
    while (::getcwd(dir.data(), dir.size()) == nullptr) {
      if (errno != ERANGE) return path;
      dir.resize(dir.size() * 2);
    }
    dir.resize(std::strlen(dir.c_str()));
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir + path;
  }

  IoResult syncWritten() override { return syncNotes().sync(); }
  SyncBacklog syncBacklog() override { return syncNotes().backlog(); }
  IoResult syncDirectory(const std::string& dir) override { return syncDirectoryByName(dir); }

  void writeConsole(std::string_view bytes) override { writeAll(STDOUT_FILENO, bytes); }
  void writeErrorConsole(std::string_view bytes) override { writeAll(STDERR_FILENO, bytes); }

  bool consoleIsTerminal() override { return ::isatty(STDOUT_FILENO) == 1; }

  bool consoleIsUtf8() override {
    // The user's character set is read once; the C library's own locale is
    // put back so that nothing else changes behaviour.
    static const bool utf8 = [] {
      const char* current = std::setlocale(LC_CTYPE, nullptr);
      const std::string saved = current != nullptr ? current : "C";
      std::setlocale(LC_CTYPE, "");
      const std::string_view codeset = ::nl_langinfo(CODESET);
      const bool result = equalsIgnoringCase(codeset, "UTF-8") || equalsIgnoringCase(codeset, "utf8");
      std::setlocale(LC_CTYPE, saved.c_str());
      return result;
    }();
    return utf8;
  }

 private:
  static int openRetrying(const std::string& path, int flags) {
    int fd;
    do {
      fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
  }

  // stat of the exact name, else of the name found under another case.
  bool statResolved(const std::string& path, struct stat& st) {
    if (statPath(path, st) == 0) return true;
    if (errno != ENOENT) return false;
    const std::string actual = resolvePath(path);
    return actual != path && statPath(actual, st) == 0;
  }

  static int renameNoReplace(const std::string& from, const std::string& to) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
#elif defined(SYS_renameat2)
    return static_cast<int>(
        ::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
#else
    errno = ENOSYS;
    return -1;
#endif
  }
};

}  // namespace

Host& systemHost() {
  static PosixHost host;
  return host;
}

}  // namespace tavrino
