// How long a SCAN of a large node takes, against the least any program
// needs to do the same job: read every input file once (and, for JAM areas,
// create the files of every new base).
//
// The node: 20,000 areas in the area file, 10,000 bad-echo messages from the
// configured uplink; half of them ask for new areas, the other half for areas
// the area file already holds (CHECKDUPES stops them).  Both scenarios,
// passthru and JAM, run on a freshly built node each time, because a SCAN
// changes the node; the best of three repetitions is reported.
//
//   scan_bench            prints one line per scenario:
//   passthru: scan 0.412 s, floor 0.198 s, ratio 2.08

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/driver.h"
#include "base/host.h"

namespace {

constexpr int kExistingAreas = 20'000;
constexpr int kMessages = 10'000;
constexpr int kNewAreas = 5'000;  // the other messages name existing areas
constexpr std::uint16_t kMaxConnections = 10;
constexpr std::size_t kRecordSpan = 244 + 9 * kMaxConnections;
constexpr std::size_t kJamFilesPerBase = 4;
constexpr int kRepetitions = 3;
constexpr std::string_view kUplink = "2:5020/100";

enum class AreaKind { kPassthru, kJam };

// ---------------------------------------------------------------------------
// Scratch space and plain file helpers.

// A fresh directory under /tmp, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/tavrino-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void putWord(std::string& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<char>(value & 0xFF);
  bytes[offset + 1] = static_cast<char>(value >> 8);
}

// Runs with the current directory set to dir, and puts the old one back.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~WorkingDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

double secondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count();
}

// ---------------------------------------------------------------------------
// The node.

std::string numbered(std::string_view prefix, int n, std::string_view suffix) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%05d", n);
  return std::string(prefix) + digits + std::string(suffix);
}

// Tags differ in their first eight characters, so every new JAM base gets
// its own name without a numbered suffix.
std::string existingTag(int n) { return numbered("OLD", n, ".ECHO"); }
std::string newTag(int n) { return numbered("NEW", n, ".ECHO"); }

std::string configText(AreaKind kind) {
  std::string text =
      "ADDRESS 2:450/10\n"
      "AREAFILE AREAFILE.GE\n"
      "BADECHO badecho\n"
      "NETMAIL netmail\n"
      "LOGNAME tavrino.log\n"
      "CHECKDUPES\n"
      "UPLINK " + std::string(kUplink) + "\n"
      "  GROUP A\n";
  if (kind == AreaKind::kJam) text += "  SELECTTYPE JAM\n  JAMPATH jam\n";
  text += "ENDUPLINK\n";
  return text;
}

std::string areaFileBytes() {
  std::string bytes(6, '\0');
  putWord(bytes, 0, 6);
  putWord(bytes, 2, 244);
  putWord(bytes, 4, kMaxConnections);
  bytes.reserve(bytes.size() + kExistingAreas * kRecordSpan);
  for (int i = 0; i < kExistingAreas; ++i) {
    std::string record(kRecordSpan, '\0');
    const std::string tag = existingTag(i);
    record.replace(0, tag.size(), tag);
    record[226] = 'A';  // group
    record[242] = static_cast<char>(i % 2 == 0 ? 0 : 3);  // passthru or JAM
    bytes += record;
  }
  return bytes;
}

std::string messageBytes(const std::string& tag) {
  std::string bytes(190, '\0');
  bytes += "AREA:" + tag + "\rTYPE: Unknown area\rFROM: " + std::string(kUplink) + "\r";
  bytes += "\rHello all, a message in " + tag + ".\r--- \r * Origin: somewhere (";
  bytes += std::string(kUplink) + ")\r";
  bytes += '\0';
  return bytes;
}

// Writes the whole node into dir: odd messages name new areas, even ones
// areas of the area file spread over all of it.
void buildNode(const std::string& dir, AreaKind kind) {
  namespace fs = std::filesystem;
  for (const char* sub : {"badecho", "netmail", "jam"}) fs::create_directory(dir + "/" + sub);
  writeFile(dir + "/tavrino.cfg", configText(kind));
  writeFile(dir + "/AREAFILE.GE", areaFileBytes());
  int created = 0;
  for (int n = 1; n <= kMessages; ++n) {
    const std::string tag =
        n % 2 == 1 ? newTag(created++) : existingTag((n * 7919) % kExistingAreas);
    writeFile(dir + "/badecho/" + std::to_string(n) + ".msg", messageBytes(tag));
  }
  if (created != kNewAreas) throw std::logic_error("node has the wrong number of new areas");
}

// ---------------------------------------------------------------------------
// The SCAN.

// The system host with the console swallowed, so the figures stay readable.
class QuietHost final : public tavrino::Host {
 public:
  explicit QuietHost(tavrino::Host& target) : target_(target) {}

  using Host::openFile;
  tavrino::IoResult openFile(const std::string& path, tavrino::OpenMode mode,
                             tavrino::ShareMode share, std::unique_ptr<tavrino::File>& out) override {
    return target_.openFile(path, mode, share, out);
  }
  tavrino::IoResult createUniqueFile(const std::string& dir, std::string& name,
                                     std::unique_ptr<tavrino::File>& out) override {
    return target_.createUniqueFile(dir, name, out);
  }
  std::string resolvePath(const std::string& path) override { return target_.resolvePath(path); }
  bool fileExists(const std::string& path) override { return target_.fileExists(path); }
  bool directoryExists(const std::string& path) override { return target_.directoryExists(path); }
  std::int64_t fileSize(const std::string& path) override { return target_.fileSize(path); }
  tavrino::IoResult findFiles(const std::string& dir, std::string_view pattern,
                              std::vector<std::string>& names) override {
    return target_.findFiles(dir, pattern, names);
  }
  tavrino::IoResult removeFile(const std::string& path) override {
    return target_.removeFile(path);
  }
  tavrino::IoResult renameFile(const std::string& from, const std::string& to,
                               bool noReplace) override {
    return target_.renameFile(from, to, noReplace);
  }
  tavrino::IoResult makeDirectory(const std::string& path) override {
    return target_.makeDirectory(path);
  }
  tavrino::LocalTime now() override { return target_.now(); }
  void sleepMilliseconds(unsigned milliseconds) override {
    target_.sleepMilliseconds(milliseconds);
  }
  std::string programPath() override { return target_.programPath(); }
  void writeConsole(std::string_view) override {}
  bool consoleIsTerminal() override { return false; }
  bool consoleIsUtf8() override { return false; }

 private:
  tavrino::Host& target_;
};

std::size_t countJamHeaders(const std::string& dir) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".jhr") ++count;
  }
  return count;
}

// One SCAN of a fresh node; checks that it did what it should.
double timeScan(AreaKind kind) {
  ScratchDir node;
  buildNode(node.path(), kind);
  const std::string areaFile = node.file("AREAFILE.GE");
  const auto sizeBefore = std::filesystem::file_size(areaFile);

  QuietHost host(tavrino::systemHost());
  int code = -1;
  double seconds = 0;
  {
    WorkingDirectory here(node.path());
    seconds = secondsOf([&] { code = tavrino::runProgram({"-c", node.file("tavrino.cfg"), "SCAN"}, host); });
  }

  if (code != 2) throw std::runtime_error("SCAN ended with exit code " + std::to_string(code));
  const auto grown = std::filesystem::file_size(areaFile) - sizeBefore;
  if (grown != kNewAreas * kRecordSpan) {
    throw std::runtime_error("the area file grew by " + std::to_string(grown) + " bytes, not " +
                             std::to_string(kNewAreas * kRecordSpan));
  }
  if (kind == AreaKind::kJam && countJamHeaders(node.file("jam")) != kNewAreas) {
    throw std::runtime_error("the SCAN did not create one JAM base per new area");
  }
  return seconds;
}

// ---------------------------------------------------------------------------
// The floor.

// Opens, reads and closes one file; returns its byte count.
std::size_t readOnce(const std::string& path, std::vector<char>& buffer) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  std::size_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      ::close(fd);
      throw std::runtime_error("cannot read " + path);
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return total;
}

void createEmptyFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0 || ::close(fd) != 0) throw std::runtime_error("cannot create " + path);
}

// Reads every input of a fresh node once and, for JAM, creates as many empty
// files as the new bases need.
double timeFloor(AreaKind kind) {
  ScratchDir node;
  buildNode(node.path(), kind);
  const std::string jamDir = node.file("floor-jam");
  std::filesystem::create_directory(jamDir);

  std::vector<char> buffer(256 * 1024);
  std::size_t bytes = 0;
  const double seconds = secondsOf([&] {
    bytes += readOnce(node.file("tavrino.cfg"), buffer);
    bytes += readOnce(node.file("AREAFILE.GE"), buffer);
    for (int n = 1; n <= kMessages; ++n) {
      bytes += readOnce(node.file("badecho/") + std::to_string(n) + ".msg", buffer);
    }
    if (kind == AreaKind::kJam) {
      for (int i = 0; i < kNewAreas; ++i) {
        const std::string base = jamDir + "/" + numbered("NEW", i, "");
        for (const char* ext : {".jhr", ".jdt", ".jlr", ".jdx"}) createEmptyFile(base + ext);
      }
    }
  });
  if (bytes == 0) throw std::logic_error("the floor read nothing");
  if (kind == AreaKind::kJam && std::distance(std::filesystem::directory_iterator(jamDir),
                                              std::filesystem::directory_iterator()) !=
                                    static_cast<std::ptrdiff_t>(kNewAreas * kJamFilesPerBase)) {
    throw std::logic_error("the floor created the wrong number of files");
  }
  return seconds;
}

// ---------------------------------------------------------------------------

void runScenario(const char* name, AreaKind kind) {
  double bestScan = 1e30;
  double bestFloor = 1e30;
  for (int rep = 0; rep < kRepetitions; ++rep) {
    bestScan = std::min(bestScan, timeScan(kind));
    bestFloor = std::min(bestFloor, timeFloor(kind));
  }
  std::printf("%s: scan %.3f s, floor %.3f s, ratio %.2f\n", name, bestScan, bestFloor,
              bestScan / bestFloor);
  std::fflush(stdout);
}

}  // namespace

int main() {
  try {
    std::printf("node: %d areas (%u connections each), %d bad-echo messages, %d new areas; "
                "best of %d\n",
                kExistingAreas, static_cast<unsigned>(kMaxConnections), kMessages, kNewAreas,
                kRepetitions);
    runScenario("passthru", AreaKind::kPassthru);
    runScenario("jam", AreaKind::kJam);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "scan_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
