/*
 * Wraps a host and the files it opens so that chosen calls fail on demand. Each faultable
 * operation first asks shouldFail, which counts the call against the list of faults and picks the
 * kind to report; when none fires, the call goes on to the target host or the real file. Files
 * opened here keep a reference to the host and share its fault list and counters, so the host must
 * outlive them. Time is simulated as well: a sleep only moves the stored clock.
 */
#include "tests/support/fault_host.h"

#include <unistd.h>

#include <cerrno>

namespace tavrino::testing {
namespace {

// The code a fault reports.  EIO is a read fault for the calls that read and
// a write fault for the rest; a short write outside write() is a full disk.
IoResult faultResult(FaultKind kind, bool reading) {
  // The one kind with a code of its own; the others go through dosErrorFromErrno, so they report
  // what the same errno gives elsewhere.
  if (kind == FaultKind::kNotSupported) return kIoNotSupported;
  if (kind == FaultKind::kIoError) {
    return dosErrorFromErrno(EIO, reading ? IoOp::kRead : IoOp::kWrite);
  }
  if (kind == FaultKind::kNotFound) return dosErrorFromErrno(ENOENT, IoOp::kOther);
  if (kind == FaultKind::kAccessDenied) return dosErrorFromErrno(EACCES, IoOp::kOther);
  if (kind == FaultKind::kReadOnlyFileSystem) return dosErrorFromErrno(EROFS, IoOp::kOther);
  // Kinds not handled above end here, kShortWrite among them, so a short write reports a full disk
  // after storing its part.
  return dosErrorFromErrno(ENOSPC, IoOp::kWrite);
}

// A file opened through a FaultHost: every call is counted against the
// faults under the path the file was opened with, then forwarded.
class FaultFile final : public File {
 public:
  FaultFile(FaultHost& host, std::string path, std::unique_ptr<File> real)
      : host_(host), path_(std::move(path)), real_(std::move(real)) {}

  IoResult read(void* buffer, std::size_t count, std::size_t& got) override {
    // Cleared before the fault check, so a failed read does not leave the caller with an old
    // count.
    got = 0;
    // kind is set only when shouldFail returns true, so it may be read only inside the branch.
    if (FaultKind kind; host_.shouldFail(FaultOp::kRead, path_, &kind)) return faultResult(kind, true);
    return real_->read(buffer, count, got);
  }

  IoResult write(const void* buffer, std::size_t count) override {
    FaultKind kind;
    if (!host_.shouldFail(FaultOp::kWrite, path_, &kind)) return real_->write(buffer, count);
    if (kind == FaultKind::kShortWrite && count > 0) {
      // Half the bytes, rounded down, reach the real file: 7 asked for stores 3, and 1 stores
      // none.
      const std::size_t part = count > 1 ? count / 2 : 0;
      if (part > 0) {
        // A real failure while storing the part takes precedence over the simulated one.
        if (const IoResult result = real_->write(buffer, part); result != kIoOk) return result;
      }
    }
    return faultResult(kind, false);
  }

  // A positioned read or write is one read or write call.
  IoResult readAt(std::uint64_t position, void* buffer, std::size_t count,
                  std::size_t& got) override {
    got = 0;
    if (FaultKind kind; host_.shouldFail(FaultOp::kRead, path_, &kind)) return faultResult(kind, true);
    return real_->readAt(position, buffer, count, got);
  }

  IoResult writeAt(std::uint64_t position, const void* buffer, std::size_t count) override {
    FaultKind kind;
    if (!host_.shouldFail(FaultOp::kWrite, path_, &kind)) {
      return real_->writeAt(position, buffer, count);
    }
    // The same halving as in write(): 5 bytes store 2 at position, while 0 or 1 stores nothing.
    if (kind == FaultKind::kShortWrite && count > 1) {
      if (const IoResult result = real_->writeAt(position, buffer, count / 2); result != kIoOk) {
        return result;
      }
    }
    return faultResult(kind, false);
  }

  IoResult seek(std::uint64_t position) override {
    if (FaultKind kind; host_.shouldFail(FaultOp::kSeek, path_, &kind)) return faultResult(kind, true);
    return real_->seek(position);
  }

  IoResult seekToEnd(std::uint64_t& position) override {
    if (FaultKind kind; host_.shouldFail(FaultOp::kSeek, path_, &kind)) return faultResult(kind, true);
    return real_->seekToEnd(position);
  }

  IoResult size(std::uint64_t& bytes) override {
    if (FaultKind kind; host_.shouldFail(FaultOp::kSize, path_, &kind)) return faultResult(kind, true);
    return real_->size(bytes);
  }

  IoResult truncate(std::uint64_t bytes) override {
    if (FaultKind kind; host_.shouldFail(FaultOp::kTruncate, path_, &kind)) return faultResult(kind, false);
    return real_->truncate(bytes);
  }

  IoResult sync() override {
    if (FaultKind kind; host_.shouldFail(FaultOp::kSync, path_, &kind)) return faultResult(kind, false);
    return real_->sync();
  }

  IoResult syncData() override {
    if (FaultKind kind; host_.shouldFail(FaultOp::kSync, path_, &kind)) return faultResult(kind, false);
    return real_->syncData();
  }

  // Locks and unlocks are both kLock calls.
  IoResult lockRange(std::uint64_t offset, std::uint64_t length) override {
    if (FaultKind kind; host_.shouldFail(FaultOp::kLock, path_, &kind)) return faultResult(kind, false);
    return real_->lockRange(offset, length);
  }

  IoResult unlockRange(std::uint64_t offset, std::uint64_t length) override {
    if (FaultKind kind; host_.shouldFail(FaultOp::kLock, path_, &kind)) return faultResult(kind, false);
    return real_->unlockRange(offset, length);
  }

  IoResult linkAs(const std::string& path) override {
    // Matched on the new path, not path_, so a fault can name the file by the name it is about to
    // get.
    if (FaultKind kind; host_.shouldFail(FaultOp::kLink, path, &kind)) return faultResult(kind, false);
    const IoResult result = real_->linkAs(path);
    // From here the file's calls count under its linked name; a failed link leaves them under the
    // old one.
    if (result == kIoOk) path_ = path;
    return result;
  }

  // Neither counted nor able to fail.
  bool identity(Identity& out) override { return real_->identity(out); }

  // A failing close still closes the real file, as a failing close(2) does.
  IoResult close() override {
    FaultKind kind;
    // Kept in a variable so that the real close runs either way; when the fault fires, the real
    // result is dropped.
    const bool fail = host_.shouldFail(FaultOp::kClose, path_, &kind);
    const IoResult result = real_->close();
    return fail ? faultResult(kind, false) : result;
  }

 private:
  FaultHost& host_;
  std::string path_;
  std::unique_ptr<File> real_;
};

}  // namespace

FaultHost::FaultHost(Host& target) : ForwardingHost(target) {}

// The fault counts from now on, and calls made earlier do not count towards nth. Order matters:
// when several faults hit the same call, the one added first decides the kind.
void FaultHost::addFault(const Fault& fault) { faults_.push_back(FaultState{fault}); }

// The counters go with the faults, so callsSeen then gives 0 for any index. Open files keep
// working and find nothing to match.
void FaultHost::clearFaults() { faults_.clear(); }

// faultIndex follows the order of addFault.
int FaultHost::callsSeen(std::size_t faultIndex) const {
  return faultIndex < faults_.size() ? faults_[faultIndex].seen : 0;
}

bool FaultHost::shouldFail(FaultOp op, const std::string& path, FaultKind* kind) {
  bool fire = false;
  for (FaultState& state : faults_) {
    const Fault& fault = state.fault;
    // An open counts once for kAny, under kOpen.
    const bool matches = fault.op == op || (fault.op == FaultOp::kAny && op != FaultOp::kOpenWritable);
    // A plain, case-sensitive substring test: "A.SQD" also matches "DATA.SQD".
    if (!matches || path.find(fault.pathPart) == std::string::npos) continue;
    ++state.seen;  // every matching fault counts the call, even if another fires
    // nth counts from 1. With nth 3, two matching calls pass and the third fails; the fourth
    // passes again unless the fault is persistent.
    const bool hit = state.seen == fault.nth || (fault.persistent && state.seen > fault.nth);
    if (hit && !fire) {
      // Ends the process before the operation is forwarded, without destructors or flushing of
      // stdio buffers, as if it had been killed at this call.
      if (fault.kind == FaultKind::kKill) _exit(kKilledExitCode);
      fire = true;
      state.fired = true;
      *kind = fault.kind;
    }
  }
  return fire;
}

IoResult FaultHost::openFile(const std::string& path, OpenMode mode, ShareMode share,
                             std::unique_ptr<File>& out) {
  out.reset();
  // An open for writing is asked about twice, here and under kOpenWritable; when this check fires,
  // the second is not counted.
  if (FaultKind kind; shouldFail(FaultOp::kOpen, path, &kind)) {
    return faultResult(kind, mode == OpenMode::kReadOnly);
  }
  if (FaultKind kind;
      mode != OpenMode::kReadOnly && shouldFail(FaultOp::kOpenWritable, path, &kind)) {
    return faultResult(kind, false);
  }
  std::unique_ptr<File> real;
  const IoResult result = target().openFile(path, mode, share, real);
  if (result == kIoOk) out = std::make_unique<FaultFile>(*this, path, std::move(real));
  return result;
}

IoResult FaultHost::createUniqueFile(const std::string& dir, std::string& name,
                                     std::unique_ptr<File>& out) {
  out.reset();
  // Matched on the directory; the opened file's own calls are then matched on name.
  if (FaultKind kind; shouldFail(FaultOp::kCreateUnique, dir, &kind)) return faultResult(kind, false);
  std::unique_ptr<File> real;
  const IoResult result = target().createUniqueFile(dir, name, real);
  if (result == kIoOk) out = std::make_unique<FaultFile>(*this, name, std::move(real));
  return result;
}

IoResult FaultHost::createUnnamedFile(const std::string& dir, std::unique_ptr<File>& out) {
  out.reset();
  if (FaultKind kind; shouldFail(FaultOp::kCreateUnnamed, dir, &kind)) {
    return faultResult(kind, false);
  }
  std::unique_ptr<File> real;
  const IoResult result = target().createUnnamedFile(dir, real);
  // Until it is linked, calls on the file count under its directory and
  // the mark.
  if (result == kIoOk) {
    out = std::make_unique<FaultFile>(*this, dir + kUnnamedMark, std::move(real));
  }
  return result;
}

IoResult FaultHost::findFiles(const std::string& dir, std::string_view pattern,
                              std::vector<std::string>& names) {
  names.clear();
  if (FaultKind kind; shouldFail(FaultOp::kFindFiles, dir, &kind)) return faultResult(kind, true);
  return target().findFiles(dir, pattern, names);
}

// An unsorted listing is a kFindFiles call too.
IoResult FaultHost::listFiles(const std::string& dir, std::string_view pattern,
                              std::vector<std::string>& names) {
  names.clear();
  if (FaultKind kind; shouldFail(FaultOp::kFindFiles, dir, &kind)) return faultResult(kind, true);
  return target().listFiles(dir, pattern, names);
}

IoResult FaultHost::listEntries(const std::string& dir, std::string_view pattern,
                                std::vector<DirectoryEntry>& entries) {
  entries.clear();
  if (FaultKind kind; shouldFail(FaultOp::kFindFiles, dir, &kind)) return faultResult(kind, true);
  return target().listEntries(dir, pattern, entries);
}

IoResult FaultHost::removeFile(const std::string& path) {
  if (FaultKind kind; shouldFail(FaultOp::kRemove, path, &kind)) return faultResult(kind, false);
  return target().removeFile(path);
}

// A rename counts under either name.
IoResult FaultHost::renameFile(const std::string& from, const std::string& to, bool noReplace) {
  // Both names are searched as one string, so a rename counts once even if both match. The line
  // break keeps a pathPart from matching across the end of one name and the start of the other.
  if (FaultKind kind; shouldFail(FaultOp::kRename, from + '\n' + to, &kind)) {
    return faultResult(kind, false);
  }
  return target().renameFile(from, to, noReplace);
}

IoResult FaultHost::makeDirectory(const std::string& path) {
  if (FaultKind kind; shouldFail(FaultOp::kMakeDirectory, path, &kind)) return faultResult(kind, false);
  return target().makeDirectory(path);
}

IoResult FaultHost::syncWritten() {
  // This call has no path, so a fixed label stands for it; a fault meant for it alone can use the
  // label as its pathPart.
  if (FaultKind kind; shouldFail(FaultOp::kSync, "(sync point)", &kind)) {
    return faultResult(kind, false);
  }
  return target().syncWritten();
}

IoResult FaultHost::syncDirectory(const std::string& dir) {
  if (FaultKind kind; shouldFail(FaultOp::kSync, dir, &kind)) return faultResult(kind, false);
  return target().syncDirectory(dir);
}

// Looks through the faults without counting, so asking neither uses up a fault nor changes
// callsSeen.
bool FaultHost::isWritable(const std::string& path) {
  // A path that every writable open refuses for want of permission is one
  // this process may not write, as for a user without the rights.
  for (const FaultState& state : faults_) {
    const Fault& fault = state.fault;
    if (fault.op == FaultOp::kOpenWritable && fault.kind == FaultKind::kAccessDenied &&
        fault.persistent && fault.nth <= 1 && path.find(fault.pathPart) != std::string::npos) {
      return false;
    }
  }
  return target().isWritable(path);
}

// Sleeps return at once and move the clock on instead.  Hundredths follow
// the total time slept, so many short sleeps add up as one long one.
void FaultHost::sleepMilliseconds(unsigned milliseconds) {
  // Only whole hundredths gained by the running total are added. Three sleeps of 4 ms bring slept_
  // from 0 to 4, 8 and 12, and the third one adds a hundredth.
  const unsigned before = slept_ / 10;
  slept_ += milliseconds;
  const unsigned hundredths = time_.hundredths + (slept_ / 10 - before);
  // At 98 hundredths, a sleep of 50 ms gives 103: 3 is stored and one second is carried below.
  time_.hundredths = static_cast<std::uint16_t>(hundredths % 100);
  const std::int32_t seconds =
      secondsFromParts(time_.parts) + static_cast<std::int32_t>(hundredths / 100);
  // Going through a count of seconds lets the carry run on into minutes, hours and the date.
  time_.parts = partsFromSeconds(seconds);
}

}  // namespace tavrino::testing
