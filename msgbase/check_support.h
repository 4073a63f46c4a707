// Pieces the format checkers share (msgbase/checking.h): opening a file of a
// base for reading, and the words and numbers of their findings.

#ifndef TAVRINO_MSGBASE_CHECK_SUPPORT_H_
#define TAVRINO_MSGBASE_CHECK_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "base/host.h"
#include "msgbase/checking.h"

namespace tavrino::checking {

// "4A 41 4D 00".
inline std::string hexBytes(const std::uint8_t* bytes, std::size_t count) {
  std::string out;
  char cell[4];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(cell, sizeof cell, "%s%02X", i == 0 ? "" : " ", bytes[i]);
    out += cell;
  }
  return out;
}

// "1 byte", "2 bytes".
inline std::string counted(std::uint64_t n, const char* singular) {
  return std::to_string(n) + " " + singular + (n == 1 ? "" : "s");
}

// "0000ABCD".
inline std::string hex32(std::uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

struct OpenedFile {
  // As found on disk.
  std::string path;
  std::unique_ptr<File> file;
  // Taken once, at the opening.
  std::uint64_t size = 0;
};

// Opens a file of the base for reading; false with report.unreadable set
// ("index file PATH: reason").
inline bool openForReading(Host& host, const std::string& path, const char* role,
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

// A walk over a base whose files hang on one base path.
class BaseWalk : public FileWalk {
 public:
  BaseWalk(Host& host, std::string basePath, InspectReport& report)
      : FileWalk(report), host_(host), basePath_(std::move(basePath)) {}

 protected:
  Host& host_;
  std::string basePath_;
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

// Walks a base until it stands still: Walk(host, basePath, report).run(
// before, after) walks it once and notes its state (a Snapshot) before and
// after; when the two differ, a writer changed the base meanwhile and the
// walk is done again, up to three times.  Then the finding is that the base
// kept changing, on the file mainExtension names.
template <typename Walk, typename Snapshot>
void walkUntilSteady(Host& host, const std::string& basePath, const char* mainExtension,
                     InspectReport& report) {
  constexpr int kMaxWalks = 3;
  for (int walk = 1;; ++walk) {
    report = InspectReport{};
    Snapshot before;
    Snapshot after;
    if (!Walk(host, basePath, report).run(before, after)) return;
    if (before == after) return;
    if (walk == kMaxWalks) {
      report.addFinding(host.resolvePath(basePath + mainExtension), -1, -1,
                        "the base kept changing while it was checked");
      return;
    }
  }
}

}  // namespace tavrino::checking

#endif  // TAVRINO_MSGBASE_CHECK_SUPPORT_H_
