/*
 * Sandboxes the disk access of a run and builds the node it works on. Path calls pass through one
 * test of the path text: a refused path gets a not-found style answer here, an accepted one goes
 * on to the wrapped host. A target first obtains the scratch root, then writes its fixture files
 * directly, then hands the host to the code under test. The root string with its closing slash is
 * what both halves share, since the path test and the file names are built on it. Time, process
 * and console answers are fixed or bounded, so that a run depends on its input.
 */
#include "tests/fuzz/fuzz_host.h"

#include "app/driver.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/coding.h"

namespace tavrino::fuzzing {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kConsoleLimit = 64 * 1024;

// Aborts instead of returning, so a broken fixture stops the run loudly and callers need no error
// path of their own.
[[noreturn]] void fixtureFailed(const std::string& what) {
  std::fprintf(stderr, "fuzz fixture: %s\n", what.c_str());
  std::abort();
}

}  // namespace

FuzzHost::FuzzHost(Host& target, std::string root)
    : ForwardingHost(target), root_(std::move(root)) {}

std::string FuzzHost::takeConsole() {
  // The swap leaves console_ empty, so the limit in writeConsole counts afresh after each call.
  std::string out;
  out.swap(console_);
  return out;
}

bool FuzzHost::allowed(const std::string& path) const {
  // No component may step up, wherever it stands.
  std::size_t start = 0;
  while (start <= path.size()) {
    // Without a further slash, find gives npos; min turns that into the path's end, as npos + 1
    // would wrap to 0 and restart the loop forever.
    const std::size_t slash = std::min(path.find('/', start), path.size());
    // Whole components are compared: in "a/../b" the second runs from 2 to 4 and is refused, while
    // "a..b" is one component of four characters and passes.
    if (path.compare(start, slash - start, "..") == 0 && slash - start == 2) return false;
    start = slash + 1;
  }
  // Relative paths rest on the current directory being the scratch root, which runScan sees to.
  if (path.empty() || path[0] != '/') return true;
  // The slash at the end of root_ keeps out siblings that merely begin with the same name; the
  // second test admits the root itself written without its slash.
  return path.compare(0, root_.size(), root_) == 0 ||
         path == std::string_view(root_).substr(0, root_.size() - 1);
}

IoResult FuzzHost::openFile(const std::string& path, OpenMode mode, ShareMode share,
                            std::unique_ptr<File>& out) {
  if (!allowed(path)) return kIoPathNotFound;
  return target().openFile(path, mode, share, out);
}

IoResult FuzzHost::createUniqueFile(const std::string& dir, std::string& name,
                                    std::unique_ptr<File>& out) {
  if (!allowed(dir)) return kIoPathNotFound;
  return target().createUniqueFile(dir, name, out);
}

// Callers link the file into the directory it was made in, checked here.
IoResult FuzzHost::createUnnamedFile(const std::string& dir, std::unique_ptr<File>& out) {
  if (!allowed(dir)) return kIoPathNotFound;
  return target().createUnnamedFile(dir, out);
}

std::string FuzzHost::resolvePath(const std::string& path) {
  // A refused path comes back unchanged without touching the disk, and is refused again when it is
  // used.
  return allowed(path) ? target().resolvePath(path) : path;
}

bool FuzzHost::fileExists(const std::string& path) {
  return allowed(path) && target().fileExists(path);
}

bool FuzzHost::directoryExists(const std::string& path) {
  return allowed(path) && target().directoryExists(path);
}

std::int64_t FuzzHost::fileSize(const std::string& path) {
  return allowed(path) ? target().fileSize(path) : -1;
}

IoResult FuzzHost::findFiles(const std::string& dir, std::string_view pattern,
                             std::vector<std::string>& names) {
  // Cleared before the check, so a refused call leaves no names from an earlier one.
  names.clear();
  if (!allowed(dir)) return kIoPathNotFound;
  return target().findFiles(dir, pattern, names);
}

IoResult FuzzHost::listFiles(const std::string& dir, std::string_view pattern,
                             std::vector<std::string>& names) {
  names.clear();
  if (!allowed(dir)) return kIoPathNotFound;
  return target().listFiles(dir, pattern, names);
}

IoResult FuzzHost::listEntries(const std::string& dir, std::string_view pattern,
                               std::vector<DirectoryEntry>& entries) {
  entries.clear();
  if (!allowed(dir)) return kIoPathNotFound;
  return target().listEntries(dir, pattern, entries);
}

IoResult FuzzHost::removeFile(const std::string& path) {
  if (!allowed(path)) return kIoPathNotFound;
  return target().removeFile(path);
}

IoResult FuzzHost::renameFile(const std::string& from, const std::string& to, bool noReplace) {
  // Both ends count: a source outside would be moved away, a target outside created or replaced.
  if (!allowed(from) || !allowed(to)) return kIoPathNotFound;
  return target().renameFile(from, to, noReplace);
}

IoResult FuzzHost::makeDirectory(const std::string& path) {
  if (!allowed(path)) return kIoPathNotFound;
  return target().makeDirectory(path);
}

bool FuzzHost::fileIdentity(const std::string& path, FileIdentity& id) {
  return allowed(path) && target().fileIdentity(path, id);
}
bool FuzzHost::isWritable(const std::string& path) {
  return allowed(path) && target().isWritable(path);
}
// A fixed machine with no other processes: a busy flag never looks live.
std::string FuzzHost::hostName() { return "fuzz"; }
std::int64_t FuzzHost::processId() { return 1; }
bool FuzzHost::processRunning(std::int64_t) { return false; }

// Every call gives the same instant, so code that waits for this clock to advance would never
// finish.
LocalTime FuzzHost::now() {
  LocalTime time;
  time.parts = {2026, 3, 7, 9, 5, 30};
  time.hundredths = 42;
  return time;
}

void FuzzHost::writeConsole(std::string_view bytes) {
  if (console_.size() < kConsoleLimit) {
    // The part that still fits is kept: with 65530 bytes held, 10 more add 6. The size never
    // passes the limit, so the subtraction cannot wrap.
    console_.append(bytes.substr(0, kConsoleLimit - console_.size()));
  }
}

namespace {

std::string& rootToRemove() {
  static std::string root;
  return root;
}

void removeRoot() {
  std::error_code ignored;
  if (!rootToRemove().empty()) fs::remove_all(rootToRemove(), ignored);
}

}  // namespace

const std::string& scratchRoot(std::string_view name) {
  // Built once per process: a later call with another name still returns the first directory.
  static const std::string root = [&] {
    std::error_code error;
    std::string pattern = fs::is_directory("/dev/shm", error) ? "/dev/shm/" : "/tmp/";
    pattern += "tavrino-fuzz-" + std::string(name) + "-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real name from here on.
    if (::mkdtemp(pattern.data()) == nullptr) fixtureFailed("mkdtemp " + pattern);
    // Set before atexit is called: the static string is thus constructed first and destroyed last,
    // and is still alive when removeRoot runs.
    rootToRemove() = pattern;
    std::atexit(removeRoot);
    return pattern + '/';
  }();
  return root;
}

void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the test below also catches a write that fails only then.
  out.close();
  if (!out) fixtureFailed("cannot write " + path);
}

void makeDirectories(const std::string& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) fixtureFailed("cannot make " + path);
}

void emptyDirectory(const std::string& dir) {
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    // A failed removal is passed over; only a failure to walk the directory is fatal.
    fs::remove_all(it->path(), ignored);
  }
  if (error) fixtureFailed("cannot empty " + dir);
}

// Holds the old directory as a descriptor, so the way back does not depend on its path.
InDirectory::InDirectory(const std::string& dir) : previous_(::open(".", O_RDONLY | O_DIRECTORY)) {
  if (previous_ < 0) fixtureFailed("cannot open the current directory");
  if (::chdir(dir.c_str()) != 0) fixtureFailed("cannot enter " + dir);
}

InDirectory::~InDirectory() {
  if (::fchdir(previous_) != 0) fixtureFailed("cannot return to the directory before");
  ::close(previous_);
}

void resetNode(const std::string& root, std::string_view config) {
  // Comes first and deletes everything, so a target must write its further files, such as the area
  // file, after this call.
  emptyDirectory(root);
  writeFile(root + "tavrino.cfg", config);
  makeDirectories(root + "bad");
  makeDirectories(root + "net");
}

void runScan(FuzzHost& host, const std::string& root) {
  const InDirectory inRoot(root);
  (void)runProgram({"-c", root + "tavrino.cfg", "SCAN"}, host);
  (void)host.takeConsole();
}

std::string emptyAreaFile() {
  std::string bytes(6, '\0');
  auto* p = reinterpret_cast<std::uint8_t*>(bytes.data());
  // The first two words, not read by this program, as the tosser writes
  // them; then no connection entries after each record.
  encodeFixed16(p, 6);
  encodeFixed16(p + 2, 244);
  encodeFixed16(p + 4, 0);
  return bytes;
}

std::string badEchoMessage(std::string_view tag, std::string_view from, std::string_view reason) {
  std::string bytes(190, '\0');
  bytes += "AREA:" + std::string(tag) + "\rTYPE: " + std::string(reason) + "\rFROM: " +
           std::string(from) + "\r";
  // Appended as a char, because the string literal "\0" would add nothing. Tag "TEST", sender
  // "2:450/10" and the default reason give 190 + 44 + 1 = 235 bytes.
  bytes += '\0';
  return bytes;
}

}  // namespace tavrino::fuzzing
