// Support of the fuzz targets: a host that keeps every file access inside
// one scratch directory and swallows the console, and direct file helpers
// for building a node between runs.
//
// The targets hand arbitrary bytes to readers whose values name files (log
// names, area file, directories of new bases).  The machine's own files must
// stay out of reach of whatever those bytes spell, so the host refuses every
// path that is absolute outside the scratch directory or that steps up with
// "..", as if it did not exist.

#ifndef TAVRINO_TESTS_FUZZ_FUZZ_HOST_H_
#define TAVRINO_TESTS_FUZZ_FUZZ_HOST_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/forwarding_host.h"
#include "base/host.h"

namespace tavrino::fuzzing {

class FuzzHost final : public ForwardingHost {
 public:
  // root: the scratch directory, absolute, ending in "/".
  FuzzHost(Host& target, std::string root);

  // Bytes written to the console since the last call (kept only up to a
  // small limit, so that long runs stay bounded).
  std::string takeConsole();

  using ForwardingHost::openFile;
  IoResult openFile(const std::string& path, OpenMode mode, ShareMode share,
                    std::unique_ptr<File>& out) override;
  IoResult createUniqueFile(const std::string& dir, std::string& name,
                            std::unique_ptr<File>& out) override;
  IoResult createUnnamedFile(const std::string& dir, std::unique_ptr<File>& out) override;
  std::string resolvePath(const std::string& path) override;
  bool fileExists(const std::string& path) override;
  bool directoryExists(const std::string& path) override;
  std::int64_t fileSize(const std::string& path) override;
  IoResult findFiles(const std::string& dir, std::string_view pattern,
                     std::vector<std::string>& names) override;
  IoResult listFiles(const std::string& dir, std::string_view pattern,
                     std::vector<std::string>& names) override;
  IoResult listEntries(const std::string& dir, std::string_view pattern,
                       std::vector<DirectoryEntry>& entries) override;
  IoResult removeFile(const std::string& path) override;
  IoResult renameFile(const std::string& from, const std::string& to, bool noReplace) override;
  IoResult makeDirectory(const std::string& path) override;
  bool fileIdentity(const std::string& path, FileIdentity& id) override;
  bool isWritable(const std::string& path) override;
  std::string hostName() override;
  std::int64_t processId() override;
  bool processRunning(std::int64_t pid) override;
  // A fixed clock; sleeps return at once, so retry loops cost no time.
  LocalTime now() override;
  void sleepMilliseconds(unsigned) override {}
  std::string programPath() override { return root_ + "tavrino"; }
  // Files in memory are durable as they are written.
  IoResult syncWritten() override { return kIoOk; }
  SyncBacklog syncBacklog() override { return {}; }
  IoResult syncDirectory(const std::string&) override { return kIoOk; }
  void writeConsole(std::string_view bytes) override;
  void writeErrorConsole(std::string_view bytes) override { writeConsole(bytes); }
  bool consoleIsTerminal() override { return false; }
  bool consoleIsUtf8() override { return false; }

 private:
  // True for a path inside the scratch directory (the current directory is
  // the scratch directory or below it).
  bool allowed(const std::string& path) const;

  std::string root_;
  std::string console_;
};

// A fresh scratch directory for this process, made on the first call and
// removed at exit: under /dev/shm when it exists, else under /tmp.  Ends in
// "/".  name tells the targets' directories apart.
const std::string& scratchRoot(std::string_view name);

// Direct helpers that bypass the host; they abort on failure, as a target
// cannot run without its fixture.
void writeFile(const std::string& path, std::string_view bytes);
void makeDirectories(const std::string& path);
// Removes everything inside dir, keeping dir.
void emptyDirectory(const std::string& dir);

// The current directory is dir while the object lives, and the one before
// afterwards.  libFuzzer names its corpus and artifact files relative to the
// directory it was started in, so a target cannot simply stay in its own.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir);
  ~InDirectory();
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  int previous_;
};

// The node as it is before any run: root emptied, the configuration text
// written as root + "tavrino.cfg", the bad-echo directory "bad" and the
// netmail directory "net".
void resetNode(const std::string& root, std::string_view config);
// Runs SCAN with root + "tavrino.cfg" in root; the console is dropped.
void runScan(FuzzHost& host, const std::string& root);

// The 6-byte header of an area file without areas.
std::string emptyAreaFile();
// A bad-echo message: a 190-byte header of zeros, then the three usual
// lines, each ended by a carriage return, then byte 0.
std::string badEchoMessage(std::string_view tag, std::string_view from,
                           std::string_view reason = "Unknown area");

}  // namespace tavrino::fuzzing

#endif  // TAVRINO_TESTS_FUZZ_FUZZ_HOST_H_
