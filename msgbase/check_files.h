// What the checkers of msgbase/inspect.h share: a file of the base opened
// for reading with its size taken once, and the wording of counts in their
// findings.

#ifndef TAVRINO_MSGBASE_CHECK_FILES_H_
#define TAVRINO_MSGBASE_CHECK_FILES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "base/host.h"
#include "msgbase/inspect.h"

namespace tavrino {

struct OpenedFile {
  // As found on disk (any case of the name).
  std::string path;
  std::unique_ptr<File> file;
  std::uint64_t size = 0;
};

// Opens a file of the base for reading only; false with report.unreadable
// set ("index file PATH: why").
[[nodiscard]] inline bool openForReading(Host& host, const std::string& path, const char* role,
                                         OpenedFile& opened, InspectReport& report) {
  opened.path = host.resolvePath(path);
  IoResult result = host.openFile(opened.path, OpenMode::kReadOnly, opened.file);
  if (result == kIoOk) result = opened.file->size(opened.size);
  if (result != kIoOk) {
    report.unreadable = std::string(role) + " " + opened.path + ": " + hostReason(result);
    return false;
  }
  return true;
}

// The walk of a checker over the files it opened: its findings and the
// reason it could not go on.
class FileWalk {
 protected:
  explicit FileWalk(InspectReport& report) : report_(report) {}

  void finding(const OpenedFile& file, std::int64_t record, std::uint64_t offset,
               std::string text) {
    report_.addFinding(file.path, record, static_cast<std::int64_t>(offset), std::move(text));
  }
  // Sets report.unreadable; false, for the caller to return.
  bool unreadable(const OpenedFile& file, IoResult error) {
    report_.unreadable = "cannot read " + file.path + ": " + hostReason(error);
    return false;
  }

  InspectReport& report_;
};

// Runs walk(steady) with a fresh report until a walk finds the base as it
// was when it began (steady stays true), three times at most; then the
// base is reported as changing, at file.  walk returns false when the base
// could not be read, which ends the walks.
template <typename Walk>
void walkUntilSteady(InspectReport& report, const std::string& file, Walk&& walk) {
  constexpr int kMaxWalks = 3;
  for (int pass = 1;; ++pass) {
    report = InspectReport{};
    bool steady = true;
    if (!walk(steady) || steady) return;
    if (pass == kMaxWalks) {
      report.addFinding(file, -1, -1, "the base kept changing while it was checked");
      return;
    }
  }
}

// "1 byte", "2 bytes".
inline std::string counted(std::uint64_t n, const char* singular) {
  return std::to_string(n) + " " + singular + (n == 1 ? "" : "s");
}

}  // namespace tavrino

#endif  // TAVRINO_MSGBASE_CHECK_FILES_H_
