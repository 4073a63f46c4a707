// How long a SCAN of a large node takes, against the least any program
// needs to do the same job: list the bad-echo directory, read every input
// file once, and write what the
// SCAN must write: the new area records, the index, the log lines, and the
// files of every new JAM base, or the announcements and notices.
//
// The node: 20,000 areas in the area file, 10,000 bad-echo messages from the
// configured uplink; half of them ask for new areas, the other half for areas
// the area file already holds (CHECKDUPES stops them).  The scenarios:
//   passthru     the new areas become passthru areas, nothing is announced;
//   jam          the new areas become JAM bases;
//   fido notify  passthru areas, each announced in a Fido announcement area
//                and noticed to the sysop by netmail, both directories
//                already holding 10,000 messages;
//   jam notify   passthru areas, each announced in one JAM base.
// Every scenario runs on a freshly built node each time, because a SCAN
// changes the node; the best of five or more repetitions is reported (short
// runs are repeated until they have taken three seconds, up to 15 times).
//
//   scan_bench            prints one line per scenario:
//   passthru (best of 15): scan 0.068 s, floor 0.053 s, ratio 1.27; system
//   calls per bad-echo message: scan 4.5, floor 4.5; ten times the work: ...
// System calls are counted with strace where it is installed (a child runs
// the SCAN, or the floor, on a node built beforehand).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/driver.h"
#include "bench/bench_util.h"
#include "base/forwarding_host.h"
#include "base/host.h"
#include "base/short_text.h"
#include "msgbase/jam/jam_base.h"

namespace {

// The node at full size; a run at a tenth of it shows how the time grows
// with the work.
int gDivisor = 1;
constexpr int kFullExistingAreas = 20'000;
constexpr int kFullMessages = 10'000;
constexpr int kFullNewAreas = 5'000;  // the other messages name existing areas
constexpr int kFullStoredMessages = 10'000;
int existingAreas() { return kFullExistingAreas / gDivisor; }
int messages() { return kFullMessages / gDivisor; }
int newAreas() { return kFullNewAreas / gDivisor; }
int storedMessages() { return kFullStoredMessages / gDivisor; }
constexpr std::uint16_t kMaxConnections = 10;
constexpr std::size_t kRecordSpan = 244 + 9 * kMaxConnections;
constexpr std::size_t kJamFilesPerBase = 4;
constexpr int kRepetitions = 5;
// Runs are repeated until they have taken this long in all, up to
// kMostRepetitions times.
constexpr double kRepetitionSeconds = 3.0;
constexpr int kMostRepetitions = 15;
constexpr std::string_view kUplink = "2:5020/100";
// Messages the Fido announcement area and the netmail directory hold before
// the SCAN, and about the size of one announcement as stored.
constexpr std::size_t kNoticeBytes = 400;
constexpr std::size_t kJamIndexRecord = 8;
// An entry of the area-file index, and about the length of the log line of
// one new area.
constexpr std::size_t kAreaIndexEntry = 10;
constexpr std::size_t kLogLineBytes = 64;
// About the length of one line of the journal of an announcing run.
constexpr std::size_t kJournalLineBytes = 28;
// The cost per stored message of an independent tosser writing into a Fido
// directory, as measured on this machine beside these figures (microseconds).
constexpr double kTosserMicroseconds = 64;

enum class Scenario { kPassthru, kJam, kFidoNotify, kJamNotify };

bool announcesInFido(Scenario s) { return s == Scenario::kFidoNotify; }
bool announcesInJam(Scenario s) { return s == Scenario::kJamNotify; }

// ---------------------------------------------------------------------------
// Scratch space and plain file helpers.

using tavrino::bench::haveStrace;
using tavrino::bench::ScratchDir;
using tavrino::bench::selfPath;
using tavrino::bench::writeFile;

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

using tavrino::bench::secondsOf;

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

std::string configText(Scenario scenario) {
  std::string text =
      "ADDRESS 2:450/10\n"
      "SYSOPNAME Bench Sysop\n"
      "AREAFILE AREAFILE.GE\n"
      "BADECHO badecho\n"
      "NETMAIL netmail\n"
      "LOGNAME tavrino.log\n"
      "CHECKDUPES\n"
      "UPLINK " + std::string(kUplink) + "\n"
      "  GROUP A\n";
  if (scenario == Scenario::kJam) text += "  SELECTTYPE JAM\n  JAMPATH jam\n";
  if (announcesInFido(scenario) || announcesInJam(scenario)) {
    text += "  ECHONOTIFY\n";
    text += announcesInFido(scenario) ? "  FIDO\n  PATH announce\n"
                                      : "  JAM\n  PATH jam/ANNOUNCE\n";
    text +=
        "  TEMPLATE newarea.tpl\n"
        "  FROMNAME Area Manager\n"
        "  FROMADDR 2:450/10\n"
        "  TONAME All\n"
        "  SUBJ New area\n"
        "  ORIGIN The bench node\n";
  }
  if (announcesInFido(scenario)) text += "  NETMAILNOTIFY\n";
  text += "ENDUPLINK\n";
  return text;
}

// Six lines, three of them with placeholders.
constexpr std::string_view kTemplate =
    "Hello all,\n"
    "\n"
    "the new echomail area %7 has been created on this node.\n"
    "It came from %6.\n"
    "\n"
    "   %1, the area manager\n";

std::string areaFileBytes() {
  std::string bytes(6, '\0');
  putWord(bytes, 0, 6);
  putWord(bytes, 2, 244);
  putWord(bytes, 4, kMaxConnections);
  bytes.reserve(bytes.size() + existingAreas() * kRecordSpan);
  for (int i = 0; i < existingAreas(); ++i) {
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

// Overwrites, never inserts: the header keeps its size.
void putText(std::string& bytes, std::size_t offset, std::string_view text) {
  bytes.replace(offset, text.size(), text);
}

// A message as a mail reader would have left it in a Fido directory: the
// 190-byte header, then the text ended by a zero byte.
std::string storedMessageBytes(int n) {
  std::string bytes(190, '\0');
  putText(bytes, 0, "Someone");
  putText(bytes, 36, "All");
  putText(bytes, 72, "Stored message " + std::to_string(n));
  putText(bytes, 144, "01 Jan 24  12:00:00");
  putWord(bytes, 186, 0x0100);  // local
  bytes += "\x01MSGID: 2:450/10 " + std::to_string(10'000'000 + n) + "\rJust a message.\r";
  bytes += '\0';
  return bytes;
}

void fillFidoDirectory(const std::string& dir) {
  for (int n = 1; n <= storedMessages(); ++n) {
    writeFile(dir + "/" + std::to_string(n) + ".msg", storedMessageBytes(n));
  }
}

// Writes the whole node into dir: odd messages name new areas, even ones
// areas of the area file spread over all of it.
void buildNode(const std::string& dir, Scenario scenario) {
  namespace fs = std::filesystem;
  for (const char* sub : {"badecho", "netmail", "jam", "announce"}) {
    fs::create_directory(dir + "/" + sub);
  }
  writeFile(dir + "/tavrino.cfg", configText(scenario));
  writeFile(dir + "/AREAFILE.GE", areaFileBytes());
  writeFile(dir + "/newarea.tpl", kTemplate);
  if (announcesInFido(scenario)) {
    fillFidoDirectory(dir + "/announce");
    fillFidoDirectory(dir + "/netmail");
  }
  if (announcesInJam(scenario)) {
    tavrino::JamBase base(tavrino::systemHost());
    base.setLocation(tavrino::ShortText(dir + "/jam/ANNOUNCE"));
    if (base.createBase(0, 0) != 0) throw std::runtime_error("cannot create the JAM base");
  }
  int created = 0;
  for (int n = 1; n <= messages(); ++n) {
    const std::string tag =
        n % 2 == 1 ? newTag(created++) : existingTag((n * 7919) % existingAreas());
    writeFile(dir + "/badecho/" + std::to_string(n) + ".msg", messageBytes(tag));
  }
  if (created != newAreas()) throw std::logic_error("node has the wrong number of new areas");
}

// ---------------------------------------------------------------------------
// The SCAN.

// The system host with the console swallowed, so the figures stay readable.
class QuietHost final : public tavrino::ForwardingHost {
 public:
  explicit QuietHost(tavrino::Host& target) : ForwardingHost(target) {}

  void writeConsole(std::string_view) override {}
  void writeErrorConsole(std::string_view) override {}
  bool consoleIsTerminal() override { return false; }
  bool consoleIsUtf8() override { return false; }
};

std::size_t countJamHeaders(const std::string& dir) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".jhr") ++count;
  }
  return count;
}

// Every entry counts: a temporary file left behind is as wrong as a missing
// message.
std::size_t countEntries(const std::string& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                std::filesystem::directory_iterator()));
}

void expectEntries(const std::string& dir, std::size_t expected) {
  const std::size_t found = countEntries(dir);
  if (found != expected) {
    throw std::runtime_error(dir + " holds " + std::to_string(found) + " files, not " +
                             std::to_string(expected));
  }
}

// One SCAN of the node built in dir; checks that it did what it should.
double scanIn(const std::string& dir, Scenario scenario) {
  struct Node {
    const std::string& dir;
    std::string file(std::string_view name) const { return dir + "/" + std::string(name); }
    const std::string& path() const { return dir; }
  } node{dir};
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
  if (grown != newAreas() * kRecordSpan) {
    throw std::runtime_error("the area file grew by " + std::to_string(grown) + " bytes, not " +
                             std::to_string(newAreas() * kRecordSpan));
  }
  if (scenario == Scenario::kJam && countJamHeaders(node.file("jam")) != static_cast<std::size_t>(newAreas())) {
    throw std::runtime_error("the SCAN did not create one JAM base per new area");
  }
  if (announcesInFido(scenario)) {
    expectEntries(node.file("announce"), storedMessages() + newAreas());
    expectEntries(node.file("netmail"), storedMessages() + newAreas());
  }
  if (announcesInJam(scenario)) {
    const auto indexBytes = std::filesystem::file_size(node.file("jam/ANNOUNCE.jdx"));
    if (indexBytes != newAreas() * kJamIndexRecord) {
      throw std::runtime_error("the JAM index holds " + std::to_string(indexBytes) +
                               " bytes, not " + std::to_string(newAreas() * kJamIndexRecord));
    }
  }
  return seconds;
}

// Builds the node and puts it on the disk, so that the writing-back of the
// node does not fall into the timed run.
void buildQuietNode(const std::string& dir, Scenario scenario) {
  buildNode(dir, scenario);
  ::sync();
}

double timeScan(Scenario scenario) {
  ScratchDir node;
  buildQuietNode(node.path(), scenario);
  return scanIn(node.path(), scenario);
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

void writeAll(int fd, const std::string& bytes, const std::string& path) {
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("cannot write " + path);
  }
}

// Creates a file that must not exist yet and writes bytes into it.
void createFileWith(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  writeAll(fd, bytes, path);
  if (::close(fd) != 0) throw std::runtime_error("cannot close " + path);
}

// One record per write, as a save of one message must do it.
void appendRecords(const std::string& path, const std::string& record, int count) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  for (int i = 0; i < count; ++i) writeAll(fd, record, path);
  if (::close(fd) != 0) throw std::runtime_error("cannot close " + path);
}

// What a run has written since its start and flushes once at its end:
// the data of every file (by name, once closed) and every directory in
// which it made or renamed a name.  The same sync point as the SCAN's.
class SyncPoint {
 public:
  void file(const std::string& path) { files_.push_back(path); }
  void directory(const std::string& path) {
    if (std::find(directories_.begin(), directories_.end(), path) == directories_.end()) {
      directories_.push_back(path);
    }
  }
  // File by file while they are few; else, as the host does, one flush of
  // the file system (the node lives on one).
  void flush() const {
    if (files_.size() + directories_.size() > 16) {
      const int fd = ::open(directories_.front().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0 || ::syncfs(fd) != 0) throw std::runtime_error("cannot flush");
      ::close(fd);
      return;
    }
    for (const std::string& path : files_) flushOne(path, O_RDONLY);
    for (const std::string& path : directories_) flushOne(path, O_RDONLY | O_DIRECTORY);
  }

 private:
  static void flushOne(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    const bool ok = (flags & O_DIRECTORY) != 0 ? ::fsync(fd) == 0 : ::fdatasync(fd) == 0;
    ::close(fd);
    if (!ok) throw std::runtime_error("cannot flush " + path);
  }
  std::vector<std::string> files_;
  std::vector<std::string> directories_;
};

// A JAM base shared with other writers, as a save must treat it: under the
// lock, the fixed header read again (another writer may have saved), the
// three sizes taken (they may have grown), the text, the header and the
// index record appended, the counts written back, the lock given up: ten
// calls per message.  Its files stay open from the first save to the end.
class FloorJamBase {
 public:
  explicit FloorJamBase(const std::string& base)
      : base_(base), header_(open(base + ".jhr")), text_(open(base + ".jdt")),
        index_(open(base + ".jdx")), counts_(1024, 'c') {
    put(header_, counts_, 0);
  }
  ~FloorJamBase() {
    for (const int fd : {header_, text_, index_}) ::close(fd);
  }
  FloorJamBase(const FloorJamBase&) = delete;
  FloorJamBase& operator=(const FloorJamBase&) = delete;

  void save(const std::string& record, const std::string& indexRecord) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    if (::fcntl(header_, F_OFD_SETLK, &lock) != 0) throw std::runtime_error("cannot lock");
    if (::pread(header_, counts_.data(), counts_.size(), 0) != static_cast<ssize_t>(counts_.size())) {
      throw std::runtime_error("cannot read " + base_);
    }
    const off_t headerEnd = sizeOf(header_);
    const off_t textEnd = sizeOf(text_);
    const off_t indexEnd = sizeOf(index_);
    put(text_, record, textEnd);
    put(header_, record, headerEnd);
    put(index_, indexRecord, indexEnd);
    put(header_, counts_, 0);
    lock.l_type = F_UNLCK;
    if (::fcntl(header_, F_OFD_SETLK, &lock) != 0) throw std::runtime_error("cannot unlock");
  }

 private:
  static int open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    return fd;
  }
  off_t sizeOf(int fd) const {
    struct stat st;
    if (::fstat(fd, &st) != 0) throw std::runtime_error("cannot look at " + base_);
    return st.st_size;
  }
  void put(int fd, const std::string& bytes, off_t at) const {
    if (::pwrite(fd, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("cannot write " + base_);
    }
  }

  std::string base_;
  int header_;
  int text_;
  int index_;
  std::string counts_;
};

// Reads every input of a fresh node once and writes what the scenario needs
// at the least, with the safety a run owes the node and no more: one record
// per new area (each in a write of its own, so that a failure leaves the
// areas before it whole), the new index in one write under a temporary name
// renamed into place, the log lines in one write; for JAM, the files of each
// new base with the header in the header file; for announcements first the
// serial file of the MSGIDs and the journal, each written and flushed once
// before any record, then for Fido one new
// message file per announcement and notice (open, write, close), for a JAM
// announcement area one save per announcement as a writer sharing the base
// must make it; at the end every file written and every directory changed
// flushed once.
double floorIn(const std::string& dir, Scenario scenario) {
  struct Node {
    const std::string& dir;
    std::string file(std::string_view name) const { return dir + "/" + std::string(name); }
  } node{dir};
  const std::string jamDir = node.file("floor-jam");
  std::filesystem::create_directory(jamDir);
  const std::string notice(kNoticeBytes, 'x');
  const std::string indexRecord(kJamIndexRecord, 'x');
  const std::string jamHeader(1024, 'h');

  std::vector<char> buffer(256 * 1024);
  std::size_t bytes = 0;
  const std::string record(kRecordSpan, 'r');
  const std::string index((existingAreas() + newAreas()) * kAreaIndexEntry, 'i');
  const std::string log(newAreas() * kLogLineBytes, 'l');
  const bool announces = announcesInFido(scenario) || announcesInJam(scenario);
  const std::string journalText(newAreas() * kJournalLineBytes, 'j');
  SyncPoint sync;
  const double seconds = secondsOf([&] {
    bytes += readOnce(node.file("tavrino.cfg"), buffer);
    bytes += readOnce(node.file("AREAFILE.GE"), buffer);
    // The messages must be found before they are read: one pass over the
    // directory.
    if (countEntries(node.file("badecho")) != static_cast<std::size_t>(messages())) {
      throw std::logic_error("the floor found the wrong number of messages");
    }
    for (int n = 1; n <= messages(); ++n) {
      bytes += readOnce(node.file("badecho/") + std::to_string(n) + ".msg", buffer);
    }
    if (announces) {
      // The MSGID serials of the run, reserved on the disk before any
      // message carries one: one write and one flush (the directory is
      // flushed with the journal's, just after).
      const std::string serials = node.file("tavrino.SER");
      const int serialFd = ::open(serials.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (serialFd < 0) throw std::runtime_error("cannot create the serial file");
      writeAll(serialFd, "00012345\n", serials);
      if (::fdatasync(serialFd) != 0) throw std::runtime_error("cannot flush the serial file");
      ::close(serialFd);
      const std::string journal = node.file("tavrino.PND");
      const int fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0) throw std::runtime_error("cannot create the journal");
      writeAll(fd, journalText, journal);
      const int here = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (::fdatasync(fd) != 0 || here < 0 || ::fsync(here) != 0) {
        throw std::runtime_error("cannot flush the journal");
      }
      ::close(here);
      ::close(fd);
    }
    appendRecords(node.file("AREAFILE.GE"), record, newAreas());
    sync.file(node.file("AREAFILE.GE"));
    if (announcesInFido(scenario)) {
      for (int i = 1; i <= newAreas(); ++i) {
        const std::string name = "/" + std::to_string(storedMessages() + i) + ".msg";
        for (const char* area : {"announce", "netmail"}) {
          createFileWith(node.file(area) + name, notice);
          sync.file(node.file(area) + name);
        }
      }
      sync.directory(node.file("announce"));
      sync.directory(node.file("netmail"));
    }
    if (announcesInJam(scenario)) {
      FloorJamBase jam(jamDir + "/ANNOUNCE");
      for (int i = 1; i <= newAreas(); ++i) jam.save(notice, indexRecord);
      for (const char* ext : {".jhr", ".jdt", ".jdx"}) sync.file(jamDir + "/ANNOUNCE" + ext);
      sync.directory(jamDir);
    }
    if (scenario == Scenario::kJam) {
      for (int i = 0; i < newAreas(); ++i) {
        const std::string base = jamDir + "/" + numbered("NEW", i, "");
        createFileWith(base + ".jhr", jamHeader);
        sync.file(base + ".jhr");
        for (const char* ext : {".jdt", ".jlr", ".jdx"}) createEmptyFile(base + ext);
      }
      sync.directory(jamDir);
    }
    createFileWith(node.file("AREAFILE.GEX.new"), index);
    std::filesystem::rename(node.file("AREAFILE.GEX.new"), node.file("AREAFILE.GEX"));
    sync.file(node.file("AREAFILE.GEX"));
    appendRecords(node.file("tavrino.log"), log, 1);
    sync.file(node.file("tavrino.log"));
    sync.directory(dir);
    sync.flush();
    if (announces) std::filesystem::remove(node.file("tavrino.PND"));
  });
  if (bytes == 0) throw std::logic_error("the floor read nothing");
  if (scenario == Scenario::kJam && countEntries(jamDir) != newAreas() * kJamFilesPerBase) {
    throw std::logic_error("the floor created the wrong number of files");
  }
  if (announcesInFido(scenario)) {
    expectEntries(node.file("announce"), storedMessages() + newAreas());
    expectEntries(node.file("netmail"), storedMessages() + newAreas());
  }
  if (announcesInJam(scenario) &&
      std::filesystem::file_size(jamDir + "/ANNOUNCE.jdx") != newAreas() * kJamIndexRecord) {
    throw std::logic_error("the floor wrote the wrong number of index records");
  }
  return seconds;
}

double timeFloor(Scenario scenario) {
  ScratchDir node;
  buildQuietNode(node.path(), scenario);
  return floorIn(node.path(), scenario);
}

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// System calls, counted by strace on a child that only runs the SCAN (or
// the floor) on a node built beforehand; the calls of a child that does
// nothing (loading, start-up) are taken off.

constexpr const char* kScenarioNames[] = {"passthru", "jam", "fido notify", "jam notify"};


// What strace -c counted: all calls, and the flushes among them.
struct Counted {
  long total = -1;
  long flushes = 0;
};

Counted straceCalls(const std::string& arguments) {
  ScratchDir out;
  const std::string summary = out.file("summary");
  const std::string command = "strace -f -c -o " + summary + " " + selfPath() + " " + arguments +
                              " > /dev/null 2>&1";
  Counted counted;
  if (std::system(command.c_str()) != 0) return counted;
  std::ifstream in(summary);
  std::string line;
  while (std::getline(in, line)) {
    // % time, seconds, usecs/call, calls, [errors,] syscall (or "total")
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    if (words.size() < 5 || !std::isdigit(static_cast<unsigned char>(words[3][0]))) continue;
    const long calls = std::atol(words[3].c_str());
    const std::string& name = words.back();
    if (name == "total") counted.total = calls;
    if (name == "fsync" || name == "fdatasync" || name == "syncfs" || name == "sync") {
      counted.flushes += calls;
    }
  }
  return counted;
}

// Calls per message of the scenario: per bad-echo message for the runs that
// only create areas, per new area (one announcement, and a notice with
// it) for the runs that announce; and the flushes of a whole run.
struct Calls {
  double scan = -1;
  double floor = -1;
  long scanFlushes = -1;
  long floorFlushes = -1;
};

Calls countCalls(Scenario scenario) {
  const Counted idle = straceCalls("--nothing");
  const int index = static_cast<int>(scenario);
  const bool announces = announcesInFido(scenario) || announcesInJam(scenario);
  const double perMessages = announces ? newAreas() : messages();
  Calls calls;
  const auto count = [&](const char* mode, double& perMessage, long& flushes) {
    ScratchDir node;
    buildNode(node.path(), scenario);
    const Counted n =
        straceCalls(std::string(mode) + " " + std::to_string(index) + " " + node.path());
    if (n.total < 0 || idle.total < 0) return;
    perMessage = static_cast<double>(n.total - idle.total) / perMessages;
    flushes = n.flushes - idle.flushes;
  };
  count("--scan", calls.scan, calls.scanFlushes);
  count("--floor", calls.floor, calls.floorFlushes);
  return calls;
}

// The peak resident memory of a child that runs the SCAN of a full node, in
// KiB; -1 when it cannot be told.
long peakMemoryKiB(Scenario scenario) {
  ScratchDir node;
  buildNode(node.path(), scenario);
  const std::string self = selfPath();
  const std::string index = std::to_string(static_cast<int>(scenario));
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::execl(self.c_str(), self.c_str(), "--scan", index.c_str(), node.path().c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return -1;
  }
  return usage.ru_maxrss;
}

double bestOf(const std::function<double()>& run, int repetitions = kRepetitions) {
  double best = 1e30;
  for (int rep = 0; rep < repetitions; ++rep) best = std::min(best, run());
  return best;
}

void runScenario(Scenario scenario, bool withCalls) {
  const char* name = kScenarioNames[static_cast<int>(scenario)];
  const bool announces = announcesInFido(scenario) || announcesInJam(scenario);
  double bestScan = 1e30;
  double bestFloor = 1e30;
  // The SCAN and its floor take turns, so that a slow spell of the machine
  // falls on both alike; short runs, where the noise weighs most, are
  // repeated more often.
  int repetitions = 0;
  double spent = 0;
  while (repetitions < kRepetitions ||
         (repetitions < kMostRepetitions && spent < kRepetitionSeconds)) {
    const double scan = timeScan(scenario);
    const double floor = timeFloor(scenario);
    bestScan = std::min(bestScan, scan);
    bestFloor = std::min(bestFloor, floor);
    spent += scan + floor;
    ++repetitions;
  }
  std::printf("%s (best of %d): scan %.3f s, floor %.3f s, ratio %.2f", name, repetitions,
              bestScan, bestFloor, bestScan / bestFloor);
  if (announces) {
    const double perMessage = bestScan / newAreas() / (announcesInFido(scenario) ? 2 : 1) * 1e6;
    std::printf("; %.1f us per stored message, %.2f of a tosser's %.0f us", perMessage,
                perMessage / kTosserMicroseconds, kTosserMicroseconds);
  }
  if (withCalls) {
    const Calls calls = countCalls(scenario);
    std::printf("; system calls per %s: scan %.1f, floor %.1f; flushes per run: scan %ld, "
                "floor %ld",
                announces ? "new area" : "bad-echo message", calls.scan, calls.floor,
                calls.scanFlushes, calls.floorFlushes);
  }
  // The same node at a tenth of its size: how the time grows with the work.
  // Its runs are short, so the machine's noise weighs more: more of them.
  // The floor's figure beside it tells what the file system itself adds.
  gDivisor = 10;
  const double tenth = bestOf([&] { return timeScan(scenario); }, 3 * kRepetitions);
  const double floorTenth = bestOf([&] { return timeFloor(scenario); }, 3 * kRepetitions);
  gDivisor = 1;
  std::printf("; ten times the work: %.2f times the time (floor %.2f)", bestScan / tenth,
              bestFloor / floorTenth);
  std::printf("; peak memory %.1f MiB\n", static_cast<double>(peakMemoryKiB(scenario)) / 1024);
  std::fflush(stdout);
}

// The child modes of the counting: "--scan N DIR", "--floor N DIR",
// "--nothing"; and "--prepare N DIR", which only builds the node of
// scenario N in DIR (for a look with strace or perf).
int runChildMode(int argc, char** argv) {
  const std::string mode = argv[1];
  if (mode == "--nothing") return 0;
  if (argc != 4) return 2;
  const auto scenario = static_cast<Scenario>(std::atoi(argv[2]));
  if (mode == "--prepare") buildNode(argv[3], scenario);
  if (mode == "--scan") (void)scanIn(argv[3], scenario);
  if (mode == "--floor") (void)floorIn(argv[3], scenario);
  return 0;
}

}  // namespace

// scan_bench [--no-calls] [SCENARIO...]: every scenario, or those named
// ("passthru", "jam", "fido-notify", "jam-notify").
int main(int argc, char** argv) {
  try {
    if (argc >= 2 && (std::string(argv[1]) == "--nothing" || std::string(argv[1]) == "--scan" ||
                      std::string(argv[1]) == "--floor" ||
                      std::string(argv[1]) == "--prepare")) {
      return runChildMode(argc, argv);
    }
    bool withCalls = true;
    std::vector<Scenario> chosen;
    for (int i = 1; i < argc; ++i) {
      std::string arg = argv[i];
      if (arg == "--no-calls") {
        withCalls = false;
        continue;
      }
      std::replace(arg.begin(), arg.end(), '-', ' ');
      for (int k = 0; k < 4; ++k) {
        if (arg == kScenarioNames[k]) chosen.push_back(static_cast<Scenario>(k));
      }
    }
    if (chosen.empty()) {
      chosen = {Scenario::kPassthru, Scenario::kJam, Scenario::kFidoNotify, Scenario::kJamNotify};
    }
    if (withCalls && !haveStrace()) {
      std::printf("strace is not installed: no system call counts\n");
      withCalls = false;
    }
    std::printf("node: %d areas (%u connections each), %d bad-echo messages, %d new areas; "
                "best of %d or more\n",
                existingAreas(), static_cast<unsigned>(kMaxConnections), messages(), newAreas(),
                kRepetitions);
    for (const Scenario scenario : chosen) runScenario(scenario, withCalls);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "scan_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
