// The parts of the host layer that do not touch the operating system: the
// errno mapping, result texts, whole-file helpers and name handling.

#include "base/host.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace tavrino {



namespace {

// The error behind the latest mapping, or the reason set for a result,
// for hostReason.
struct LastMapping {
  // Stays 0 when no errno stands behind the result, as after setHostReason; hostErrorOf then gives
  // 0 and hostReason skips strerror.
  int err = 0;
  IoResult result = kIoOk;
  std::string reason;
};
// One slot per thread: a mapping on one thread does not disturb the reason another is about to
// read, but the next mapping on the same thread replaces it. Ask for the reason before making
// further host calls.
thread_local LastMapping lastMapping;

IoResult mapErrno(int err, IoOp op) {
  switch (err) {
    case 0:
      return kIoOk;
    case ENOENT:
      return kIoFileNotFound;
    case ENOTDIR:
      // The POSIX host also passes ENOTDIR on purpose, to get this code for a directory that is
      // missing.
      return kIoPathNotFound;
    case EMFILE:
    case ENFILE:
      return kIoTooManyOpen;
    case EACCES:
    case EPERM:
    case EROFS:
      return kIoAccessDenied;
    case EEXIST:
      // DOS refuses a rename onto an existing name as access denied; other
      // calls do not meet EEXIST in normal use.
      return op == IoOp::kRename ? kIoAccessDenied : kIoGeneralFailure;
    case EBADF:
      return kIoBadHandle;
    case ENOMEM:
      return kIoNoMemory;
    case EXDEV:
      return kIoNotSameDevice;
    case ENOSPC:
    case EFBIG:
      // A file grown past the largest size its file system holds is as
      // full as a full disk.
      return kIoDiskFull;
    case EIO:
      if (op == IoOp::kRead) return kIoReadFault;
      if (op == IoOp::kWrite) return kIoWriteFault;
      return kIoGeneralFailure;
    default:
      return kIoGeneralFailure;
  }
}

}  // namespace

IoResult dosErrorFromErrno(int err, IoOp op) {
  const IoResult result = mapErrno(err, op);
  // The empty reason matters: a text left from setHostReason would otherwise win over the strerror
  // text in hostReason.
  lastMapping = {err, result, {}};
  return result;
}

void setHostReason(IoResult result, std::string reason) {
  lastMapping = {0, result, std::move(reason)};
}

std::string hostReason(IoResult result) {
  // Matching is by code alone. After ENOENT was mapped to 2, hostReason(2) gives the system's
  // message, while hostReason(5) falls through to "access denied".
  if (result != kIoOk && lastMapping.result == result) {
    if (!lastMapping.reason.empty()) return lastMapping.reason;
    if (lastMapping.err != 0) return std::strerror(lastMapping.err);
  }
  return std::string(describeIoResult(result));
}

int hostErrorOf(IoResult result) {
  return result != kIoOk && lastMapping.result == result ? lastMapping.err : 0;
}

void noteHostError(int err, IoResult result) { lastMapping = {err, result, {}}; }

std::string_view describeIoResult(IoResult result) {
  switch (result) {
    case kIoOk: return "no error";
    case kIoNotSupported: return "function not supported";
    case kIoFileNotFound: return "file not found";
    case kIoPathNotFound: return "path not found";
    case kIoTooManyOpen: return "too many open files";
    case kIoAccessDenied: return "access denied";
    case kIoBadHandle: return "invalid handle";
    case kIoNoMemory: return "not enough memory";
    case kIoNotSameDevice: return "not the same device";
    case kIoWriteFault: return "write fault";
    case kIoReadFault: return "read fault";
    case kIoGeneralFailure: return "general failure";
    case kIoLockViolation: return "lock violation";
    case kIoDiskFull: return "disk full";
    case kIoFileExists: return "file exists";
    // IoResult is a plain 16-bit integer, so a value outside the list can arrive here.
    default: return "I/O error";
  }
}

IoResult denyWriters(File& file) {
  // The sentinel plus one byte still fits a signed 64-bit offset, so the range passes the POSIX
  // host's overflow check.
  const IoResult result = file.lockRange(kDenyWriteSentinel, 1);
  if (result == kIoLockViolation) return kIoAccessDenied;  // what a deny-write open reports
  if (result == kIoNotSupported) return kIoOk;             // no locks: nothing to enforce
  return result;
}

IoResult allowWriters(File& file) {
  // Must name the same byte and length that denyWriters locked.
  const IoResult result = file.unlockRange(kDenyWriteSentinel, 1);
  return result == kIoNotSupported ? kIoOk : result;
}

IoResult File::readAt(std::uint64_t position, void* buffer, std::size_t count,
                      std::size_t& got) {
  // Cleared before the seek, so a failed seek does not leave an old count with the caller.
  got = 0;
  if (const IoResult result = seek(position); result != kIoOk) return result;
  return read(buffer, count, got);
}

IoResult File::writeAt(std::uint64_t position, const void* buffer, std::size_t count) {
  if (const IoResult result = seek(position); result != kIoOk) return result;
  return write(buffer, count);
}

IoResult File::linkAs(const std::string&) { return kIoNotSupported; }

bool File::identity(Identity&) { return false; }

IoResult Host::createUnnamedFile(const std::string&, std::unique_ptr<File>& out) {
  out.reset();
  return kIoNotSupported;
}

IoResult Host::listFiles(const std::string& dir, std::string_view pattern,
                         std::vector<std::string>& names) {
  // An override of findFiles that calls listFiles, as the POSIX host's does, needs its own
  // listFiles too; with this default the two would call each other without end.
  return findFiles(dir, pattern, names);
}

IoResult Host::listEntries(const std::string& dir, std::string_view pattern,
                           std::vector<DirectoryEntry>& entries) {
  entries.clear();
  std::vector<std::string> names;
  const IoResult result = listFiles(dir, pattern, names);
  // Runs on failure as well: names gathered before the error are handed over together with the
  // failing result.
  for (std::string& name : names) entries.push_back({std::move(name), EntryKind::kRegular, false});
  return result;
}

IoResult writeWholeFile(Host& host, const std::string& path, std::string_view bytes) {
  std::unique_ptr<File> file;
  IoResult result = host.openFile(path, OpenMode::kCreate, file);
  if (result != kIoOk) return result;
  result = file->write(bytes.data(), bytes.size());
  // Closed even after a failed write, since close can report an error of its own; the write's
  // error takes precedence.
  const IoResult closed = file->close();
  return result != kIoOk ? result : closed;
}

IoResult readWholeFile(Host& host, const std::string& path, std::string& bytes) {
  bytes.clear();
  std::unique_ptr<File> file;
  IoResult result = host.openFile(path, OpenMode::kReadOnly, file);
  if (result != kIoOk) return result;
  char block[16 * 1024];
  for (;;) {
    std::size_t got = 0;
    result = file->read(block, sizeof block, got);
    // A file of 40000 bytes arrives as 16384, 16384 and 7232, then a read of 0 ends the loop.
    // After an error, bytes keeps the blocks read so far.
    if (result != kIoOk || got == 0) break;
    bytes.append(block, got);
  }
  const IoResult closed = file->close();
  return result != kIoOk ? result : closed;
}

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // Keeping the slash means directoryOf plus baseNameOf gives the path back: "in/1.msg" splits
  // into "in/" and "1.msg".
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string baseNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// Glob matching with backtracking to the last '*': linear in practice and
// free of recursion.
bool globMatch(std::string_view name, std::string_view pattern) {
  std::size_t n = 0, p = 0;
  std::size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    // Tested before the literal comparison, so that a '*' occurring in the name cannot use up the
    // wildcard as an ordinary character.
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      // The star first stands for nothing; each later mismatch lets it take one more character.
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || asciiUpper(pattern[p]) == asciiUpper(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      // For "A.B.MSG" against "*.MSG", the first '.' matches but 'B' fails against 'M'. The star
      // then grows to "A.B" and the rest fits. Going back to the latest star is enough, because an
      // earlier one taking more would only leave less name to match.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over means no match: "AB" fails "AB?", while an empty name matches "*".
  return p == pattern.size();
}

}  // namespace

bool matchesPattern(std::string_view name, std::string_view pattern) {
  if (globMatch(name, pattern)) return true;
  // A DOS name without an extension has an empty one: "README" is "README."
  // to a search, so "*.*" and "*." find it.
  if (name.find('.') == std::string_view::npos) {
    // The temporary string lives until the call returns, so the view into it stays valid.
    // "README.TXT" has a dot, does not get here, and so is not found by "*.".
    return globMatch(std::string(name) + '.', pattern);
  }
  return false;
}

}  // namespace tavrino
