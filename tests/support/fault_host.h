// A host twin for tests: forwards to a real host (normally systemHost()),
// and can
//   - fail a chosen call of a chosen kind, once or from then on, with ENOSPC,
//     EIO, or a short write (part of the bytes reach the file, then the write
//     reports a full disk);
//   - run on a settable clock whose sleeps return at once;
//   - capture the console instead of writing to standard output;
//   - name the program's path.

#ifndef TAVRINO_TESTS_SUPPORT_FAULT_HOST_H_
#define TAVRINO_TESTS_SUPPORT_FAULT_HOST_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/forwarding_host.h"
#include "base/host.h"

namespace tavrino::testing {

// The path under which calls on a file made by createUnnamedFile count
// until it is linked: its directory followed by this mark.
inline constexpr const char* kUnnamedMark = "(unnamed)";

enum class FaultOp {
  kOpen, kCreateUnique, kRead, kWrite, kSeek, kSize, kTruncate, kSync, kLock,
  kClose, kRemove, kRename, kMakeDirectory, kFindFiles,
  kCreateUnnamed,  // counted under the directory
  kLink,           // counted under the new name
  kOpenWritable,  // opens in any mode but kReadOnly (they count as kOpen too); refused
                  // from the first on with kAccessDenied, isWritable says false too
  // Every call above (an open once), whatever its kind: for walks that
  // fail or kill each call of an operation in turn.
  kAny,
};

enum class FaultKind {
  kNoSpace,     // ENOSPC
  kIoError,     // EIO
  kShortWrite,  // writes half of the bytes, then reports ENOSPC (writes only)
  kNotFound,    // ENOENT: the file went away (another program removed it)
  kNotSupported,  // the host cannot do it (kIoNotSupported)
  kAccessDenied,  // EACCES: no permission (a read-only file or file system)
  kReadOnlyFileSystem,  // EROFS: the file system is mounted read-only
  // The process dies before the call is made, as under kill -9: _exit with
  // kKilledExitCode, no destructor runs, nothing more is written.  For
  // tests that run the operation in a forked child.
  kKill,
};

inline constexpr int kKilledExitCode = 137;

struct Fault {
  FaultOp op = FaultOp::kWrite;
  // Only calls on paths that contain this text count ("" counts every call).
  // For calls on an open file, the path is the one it was opened under.
  std::string pathPart;
  // The first failing call, counting matching calls from 1.
  int nth = 1;
  // false: only that call fails; true: it and every later matching call.
  bool persistent = false;
  FaultKind kind = FaultKind::kNoSpace;
};

class FaultHost final : public ForwardingHost {
 public:
  explicit FaultHost(Host& target);

  void addFault(const Fault& fault);
  void clearFaults();
  // Number of matching calls seen so far, faulted or not, per fault added.
  int callsSeen(std::size_t faultIndex) const;

  // The clock: fixed until changed; every sleep adds its time to it.
  void setTime(const LocalTime& time) { time_ = time; }
  unsigned sleptMilliseconds() const { return slept_; }

  void setProgramPath(std::string path) { programPath_ = std::move(path); }
  const std::string& console() const { return console_; }
  const std::string& errorConsole() const { return errorConsole_; }
  void setConsoleTerminal(bool terminal, bool utf8) { terminal_ = terminal; utf8_ = utf8; }

  using ForwardingHost::openFile;
  IoResult openFile(const std::string& path, OpenMode mode, ShareMode share,
                    std::unique_ptr<File>& out) override;
  IoResult createUniqueFile(const std::string& dir, std::string& name,
                            std::unique_ptr<File>& out) override;
  IoResult createUnnamedFile(const std::string& dir, std::unique_ptr<File>& out) override;
  IoResult findFiles(const std::string& dir, std::string_view pattern,
                     std::vector<std::string>& names) override;
  IoResult listFiles(const std::string& dir, std::string_view pattern,
                     std::vector<std::string>& names) override;
  IoResult listEntries(const std::string& dir, std::string_view pattern,
                       std::vector<DirectoryEntry>& entries) override;
  IoResult removeFile(const std::string& path) override;
  IoResult renameFile(const std::string& from, const std::string& to, bool noReplace) override;
  IoResult makeDirectory(const std::string& path) override;
  bool isWritable(const std::string& path) override;
  LocalTime now() override { return time_; }
  void sleepMilliseconds(unsigned milliseconds) override;
  std::string programPath() override { return programPath_; }
  // A sync point is one kSync call under the path "(sync point)"; a
  // directory flush one under the directory.
  IoResult syncWritten() override;
  IoResult syncDirectory(const std::string& dir) override;
  void writeConsole(std::string_view bytes) override { console_.append(bytes); }
  void writeErrorConsole(std::string_view bytes) override { errorConsole_.append(bytes); }
  bool consoleIsTerminal() override { return terminal_; }
  bool consoleIsUtf8() override { return utf8_; }

  // Used by the wrapped files: returns the fault to apply to this call, if
  // any (kind in *kind), after counting it.
  bool shouldFail(FaultOp op, const std::string& path, FaultKind* kind);

 private:
  struct FaultState {
    Fault fault;
    int seen = 0;
    bool fired = false;
  };

  std::vector<FaultState> faults_;
  LocalTime time_;
  unsigned slept_ = 0;
  std::string programPath_ = "/usr/local/bin/tavrino";
  std::string console_;
  std::string errorConsole_;
  bool terminal_ = false;
  bool utf8_ = false;
};

}  // namespace tavrino::testing

#endif  // TAVRINO_TESTS_SUPPORT_FAULT_HOST_H_
