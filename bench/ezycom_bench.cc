// How fast an Ezycom area takes and gives back messages, against the least
// any program needs to do the same with the same safety: the same bytes
// written, or read, by plain positioned system calls on files opened once,
// never a flush.
//
//   saves  5,000 announcements saved into an area that already holds
//          10,000; the floor takes the writers' turn on the text file,
//          finds the ends of the text and header files under it, writes
//          the text, export byte, header, count word and fast record with
//          one call each and gives the turn up: 9 calls;
//   scan   a forward scan over those 10,000 messages reading every header
//          and every text; the floor reads the headers 64 at a time (the
//          window the library holds) and each text with one call.
//   reads  a list (every header) and a full read (headers and texts, line
//          by line) of areas of 6,000 and 60,000 messages (an area numbers
//          at most 65,535); the floor reads the header and text files once,
//          256 KiB per call.
//   reopen 1,000 saves that each open the area, save one announcement and
//          close it, into areas of 6,000 and 60,000; the floor opens the
//          five files, makes the 9 calls of the saves floor and closes them:
//          19 calls.
// Every run starts from a fresh copy of the area; the best of three is
// reported as a ratio to its floor measured in the same run, with the
// system calls per message of both: the library's are its calls through
// the host seam, every one of them (name lookups and file identities
// included), the floor's its own.
//
//   ezycom_bench          prints one line per figure:
//   saves: library 0.051 s, floor 0.030 s, ratio 1.70; calls per message 9.00, floor 9.00

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/host.h"
#include "bench/base_read_bench.h"
#include "msgbase/ezycom/ezycom_base.h"
#include "msgbase/ezycom/ezycom_format.h"
#include "tests/support/scratch_dir.h"

namespace {

using tavrino::EzycomBase;
using tavrino::ShortText;
namespace ezycom = tavrino::ezycom;

constexpr int kStored = 10'000;
constexpr int kSaves = 5'000;
constexpr int kRepetitions = 3;
constexpr int kArea = 112;
constexpr std::size_t kHeaderSize = ezycom::MessageHeader::kEncodedSize;

double secondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count();
}

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// An announcement as the area manager writes one, about 260 bytes.
std::vector<std::string> announcementLines(int n) {
  const std::string tag = "NEW" + std::to_string(n) + ".ECHO";
  return {"\x01MSGID: 2:450/10 " + std::to_string(0x5C670000 + n),
          "\x01PID: Tavrino 1.31.Z0614/LNX+",
          "Hello all,",
          "",
          "the new echomail area " + tag + " has been created on this node.",
          "It came from 2:5020/100.",
          "",
          "   Area Manager, the area manager",
          "--- Tavrino 1.31.Z0614/LNX+",
          " * Origin: The bench node (2:450/10)"};
}

std::string textOf(int n) {
  std::string text;
  for (const std::string& line : announcementLines(n)) text += line + '\r';
  return text + '\0';
}

void saveAnnouncement(EzycomBase& base, int n) {
  base.beginNewMessage();
  for (const std::string& line : announcementLines(n)) base.appendLine(ShortText(line));
  base.setSenderName("Area Manager");
  base.setRecipientName("All");
  base.setSubject("New area");
  base.setDateText("03-07-26");
  base.setTimeText("09:05:30");
  base.setLocalFlag(true);
  base.setExportPending(true);
  base.setOriginAddress(tavrino::NetAddress{2, 450, 10, 0});
  base.setAreaKind(tavrino::kAreaKindEchomail);
  check(base.saveMessage() == 0, "a save failed");
}

std::string location(const std::string& dir) { return "0" + std::to_string(kArea) + dir; }

std::string headerPath(const std::string& dir) {
  return dir + "AREA2/MSGH" + std::to_string(kArea) + ".BBS";
}
std::string textPath(const std::string& dir) {
  return dir + "AREA2/MSGT" + std::to_string(kArea) + ".BBS";
}

// The area with kStored announcements, made once; every run works on a copy.
class Area {
 public:
  Area() {
    EzycomBase base(tavrino::systemHost());
    base.setLocation(ShortText(location(master_.path())));
    check(base.openBase() == 0, "cannot create the area");
    for (int n = 0; n < kStored; ++n) saveAnnouncement(base, n);
    check(base.closeBase() == 0, "cannot close the area");
  }

  // A fresh copy of the area in dir.
  void copyTo(const std::string& dir) const {
    std::filesystem::copy(master_.path(), dir, std::filesystem::copy_options::recursive |
                                                   std::filesystem::copy_options::overwrite_existing);
  }

 private:
  tavrino::testing::ScratchDir master_;
};

// Counts every call that reaches the host through its seam, file calls
// included, and forwards it.
class CountingHost final : public tavrino::Host {
 public:
  explicit CountingHost(tavrino::Host& target) : target_(target) {}
  long calls() const { return calls_; }
  // Calls of each kind, for the breakdown.
  const std::map<std::string, long>& byKind() const { return byKind_; }
  void count(const char* kind) {
    ++calls_;
    ++byKind_[kind];
  }

  using Host::openFile;
  tavrino::IoResult openFile(const std::string& path, tavrino::OpenMode mode,
                             tavrino::ShareMode share,
                             std::unique_ptr<tavrino::File>& out) override;
  tavrino::IoResult createUniqueFile(const std::string& dir, std::string& name,
                                     std::unique_ptr<tavrino::File>& out) override {
    count("create");
    return wrap(target_.createUniqueFile(dir, name, out), out);
  }
  tavrino::IoResult createUnnamedFile(const std::string& dir,
                                      std::unique_ptr<tavrino::File>& out) override {
    count("create");
    return wrap(target_.createUnnamedFile(dir, out), out);
  }
  std::string resolvePath(const std::string& path) override {
    count("lookup");
    return target_.resolvePath(path);
  }
  bool fileExists(const std::string& path) override {
    count("lookup");
    return target_.fileExists(path);
  }
  bool directoryExists(const std::string& path) override {
    count("lookup");
    return target_.directoryExists(path);
  }
  std::int64_t fileSize(const std::string& path) override {
    count("lookup");
    return target_.fileSize(path);
  }
  tavrino::IoResult findFiles(const std::string& dir, std::string_view pattern,
                              std::vector<std::string>& names) override {
    count("list");
    return target_.findFiles(dir, pattern, names);
  }
  tavrino::IoResult listFiles(const std::string& dir, std::string_view pattern,
                              std::vector<std::string>& names) override {
    count("list");
    return target_.listFiles(dir, pattern, names);
  }
  tavrino::IoResult removeFile(const std::string& path) override {
    count("remove");
    return target_.removeFile(path);
  }
  tavrino::IoResult renameFile(const std::string& from, const std::string& to,
                               bool noReplace) override {
    count("rename");
    return target_.renameFile(from, to, noReplace);
  }
  tavrino::IoResult makeDirectory(const std::string& path) override {
    count("mkdir");
    return target_.makeDirectory(path);
  }
  bool fileIdentity(const std::string& path, tavrino::FileIdentity& id) override {
    count("lookup");
    return target_.fileIdentity(path, id);
  }
  bool isWritable(const std::string& path) override {
    count("lookup");
    return target_.isWritable(path);
  }
  std::string hostName() override { return target_.hostName(); }
  std::int64_t processId() override { return target_.processId(); }
  bool processRunning(std::int64_t pid) override { return target_.processRunning(pid); }
  tavrino::LocalTime now() override { return target_.now(); }
  void sleepMilliseconds(unsigned milliseconds) override {
    target_.sleepMilliseconds(milliseconds);
  }
  std::string programPath() override { return target_.programPath(); }
  std::string absolutePath(const std::string& path) override { return target_.absolutePath(path); }
  tavrino::IoResult syncWritten() override {
    count("sync");
    return target_.syncWritten();
  }
  tavrino::SyncBacklog syncBacklog() override { return target_.syncBacklog(); }
  tavrino::IoResult syncDirectory(const std::string& dir) override {
    count("sync");
    return target_.syncDirectory(dir);
  }
  void writeConsole(std::string_view bytes) override { target_.writeConsole(bytes); }
  void writeErrorConsole(std::string_view bytes) override { target_.writeErrorConsole(bytes); }
  bool consoleIsTerminal() override { return target_.consoleIsTerminal(); }
  bool consoleIsUtf8() override { return target_.consoleIsUtf8(); }

 private:
  tavrino::IoResult wrap(tavrino::IoResult result, std::unique_ptr<tavrino::File>& file);

  tavrino::Host& target_;
  long calls_ = 0;
  std::map<std::string, long> byKind_;
};

class CountingFile final : public tavrino::File {
 public:
  CountingFile(CountingHost& host, std::unique_ptr<tavrino::File> real)
      : host_(host), real_(std::move(real)) {}
  using IoResult = tavrino::IoResult;
  IoResult read(void* buffer, std::size_t count, std::size_t& got) override {
    host_.count("read");
    return real_->read(buffer, count, got);
  }
  IoResult write(const void* buffer, std::size_t count) override {
    host_.count("write");
    return real_->write(buffer, count);
  }
  IoResult seek(std::uint64_t position) override {
    host_.count("seek");
    return real_->seek(position);
  }
  IoResult readAt(std::uint64_t position, void* buffer, std::size_t count,
                  std::size_t& got) override {
    host_.count("read");
    return real_->readAt(position, buffer, count, got);
  }
  IoResult writeAt(std::uint64_t position, const void* buffer, std::size_t count) override {
    host_.count("write");
    return real_->writeAt(position, buffer, count);
  }
  IoResult seekToEnd(std::uint64_t& position) override {
    host_.count("seek");
    return real_->seekToEnd(position);
  }
  IoResult size(std::uint64_t& bytes) override {
    host_.count("size");
    return real_->size(bytes);
  }
  IoResult sizeAtOpen(std::uint64_t& bytes) override {
    host_.count("size");
    return real_->sizeAtOpen(bytes);
  }
  IoResult truncate(std::uint64_t bytes) override {
    host_.count("truncate");
    return real_->truncate(bytes);
  }
  IoResult sync() override {
    host_.count("sync");
    return real_->sync();
  }
  IoResult syncData() override {
    host_.count("sync");
    return real_->syncData();
  }
  IoResult lockRange(std::uint64_t offset, std::uint64_t length) override {
    host_.count("lock");
    return real_->lockRange(offset, length);
  }
  IoResult unlockRange(std::uint64_t offset, std::uint64_t length) override {
    host_.count("lock");
    return real_->unlockRange(offset, length);
  }
  IoResult close() override {
    host_.count("close");
    return real_->close();
  }
  IoResult linkAs(const std::string& path) override {
    host_.count("link");
    return real_->linkAs(path);
  }
  bool identity(Identity& out) override {
    host_.count("size");
    return real_->identity(out);
  }

 private:
  CountingHost& host_;
  std::unique_ptr<tavrino::File> real_;
};

tavrino::IoResult CountingHost::openFile(const std::string& path, tavrino::OpenMode mode,
                                         tavrino::ShareMode share,
                                         std::unique_ptr<tavrino::File>& out) {
  count("open");
  return wrap(target_.openFile(path, mode, share, out), out);
}

tavrino::IoResult CountingHost::wrap(tavrino::IoResult result,
                                     std::unique_ptr<tavrino::File>& file) {
  if (result == tavrino::kIoOk && file) file = std::make_unique<CountingFile>(*this, std::move(file));
  return result;
}

// The floor's own system calls.
long gFloorCalls = 0;

class Fd {
 public:
  Fd(const std::string& path, int flags) : fd_(::open(path.c_str(), flags)) {
    ++gFloorCalls;
    check(fd_ >= 0, "the floor cannot open a file");
  }
  ~Fd() {
    ++gFloorCalls;
    ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

void pwriteAll(int fd, const void* bytes, std::size_t count, off_t at) {
  ++gFloorCalls;
  check(::pwrite(fd, bytes, count, at) == static_cast<ssize_t>(count), "the floor cannot write");
}

// The writers' turn as every writer of the area takes it: an open-file lock
// on the byte far beyond the data.
void setTurn(int fd, short type) {
  ++gFloorCalls;
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(tavrino::kDenyWriteSentinel);
  lock.l_len = 1;
  check(::fcntl(fd, F_OFD_SETLK, &lock) == 0, "the floor cannot take the turn");
}

off_t endOf(int fd) {
  ++gFloorCalls;
  const off_t end = ::lseek(fd, 0, SEEK_END);
  check(end >= 0, "the floor cannot find an end");
  return end;
}

// One save's writes under the turn, the floors make them.
void floorSave(int header, int text, int count, int exported, int fast, int n) {
  std::uint8_t headerBytes[kHeaderSize] = {};
  setTurn(text, F_WRLCK);
  const off_t textEnd = endOf(text);
  const off_t headerEnd = endOf(header);
  const std::string bytes = textOf(n);
  pwriteAll(text, bytes.data(), bytes.size(), textEnd);
  const std::uint8_t pending = 1;
  pwriteAll(exported, &pending, 1, kArea - 1);
  std::memcpy(headerBytes + 4, &textEnd, 4);
  pwriteAll(header, headerBytes, kHeaderSize, headerEnd);
  const auto messages = static_cast<std::uint16_t>(headerEnd / kHeaderSize + 1);
  pwriteAll(count, &messages, 2, 2 * (kArea - 1));
  const std::uint8_t record[8] = {};
  ++gFloorCalls;
  check(::write(fast, record, sizeof record) == 8, "the floor cannot append");
  setTurn(text, F_UNLCK);
}

double timeSaves(const Area& area, tavrino::Host& host) {
  tavrino::testing::ScratchDir dir;
  area.copyTo(dir.path());
  EzycomBase base(host);
  base.setLocation(ShortText(location(dir.path())));
  const double seconds = secondsOf([&] {
    check(base.openBase() == 0, "cannot open the area");
    for (int n = kStored; n < kStored + kSaves; ++n) saveAnnouncement(base, n);
    check(base.closeBase() == 0, "cannot close the area");
  });
  check(std::filesystem::file_size(headerPath(dir.path())) == (kStored + kSaves) * kHeaderSize,
        "the saves stored the wrong number of headers");
  return seconds;
}

// The same bytes with one call each, under the writers' turn: the ends of
// the text and header files found under it (another writer may have
// appended since the last save), text, export byte, header, count word
// and fast record appended or written in place.
double floorSaves(const Area& area) {
  tavrino::testing::ScratchDir dir;
  area.copyTo(dir.path());
  const double seconds = secondsOf([&] {
    Fd header(headerPath(dir.path()), O_RDWR);
    Fd text(textPath(dir.path()), O_RDWR);
    Fd count(dir.file("MSGCOUNT.BBS"), O_RDWR);
    Fd exported(dir.file("MSGEXPRT.BBS"), O_RDWR);
    Fd fast(dir.file("MSGFAST.BBS"), O_WRONLY | O_APPEND);
    for (int n = kStored; n < kStored + kSaves; ++n) {
      floorSave(header.get(), text.get(), count.get(), exported.get(), fast.get(), n);
    }
  });
  return seconds;
}

double timeScan(const Area& area, tavrino::Host& host) {
  tavrino::testing::ScratchDir dir;
  area.copyTo(dir.path());
  EzycomBase base(host);
  base.setLocation(ShortText(location(dir.path())));
  std::size_t chars = 0;
  int messages = 0;
  const double seconds = secondsOf([&] {
    check(base.openBase() == 0, "cannot open the area");
    for (base.scanFrom(1); base.scanFound(); base.scanForward()) {
      base.loadHeader();
      base.restartText();
      for (std::string_view span = base.nextTextSpan(); !span.empty(); span = base.nextTextSpan()) {
        chars += span.size();
      }
      ++messages;
    }
    check(base.closeBase() == 0, "cannot close the area");
  });
  check(messages == kStored && chars > kStored * 200u, "the scan read the wrong messages");
  return seconds;
}

// Headers read a window of 64 at a time (as many as the library holds),
// every text with one call.
double floorScan(const Area& area) {
  tavrino::testing::ScratchDir dir;
  area.copyTo(dir.path());
  std::size_t bytesRead = 0;
  constexpr int kWindow = 64;
  const double seconds = secondsOf([&] {
    Fd header(headerPath(dir.path()), O_RDONLY);
    Fd text(textPath(dir.path()), O_RDONLY);
    std::vector<std::uint8_t> headers(kWindow * kHeaderSize);
    std::vector<char> buffer(64 * 1024);
    for (int n = 0; n < kStored; ++n) {
      if (n % kWindow == 0) {
        ++gFloorCalls;
        check(::pread(header.get(), headers.data(), headers.size(),
                      static_cast<off_t>(n) * static_cast<off_t>(kHeaderSize)) > 0,
              "the floor cannot read the headers");
      }
      ezycom::MessageHeader h;
      h.decodeFrom(headers.data() + (n % kWindow) * kHeaderSize);
      const auto length = std::min<std::size_t>(static_cast<std::size_t>(h.textLength), buffer.size());
      ++gFloorCalls;
      check(::pread(text.get(), buffer.data(), length, h.textOffset) == static_cast<ssize_t>(length),
            "the floor cannot read a text");
      bytesRead += length;
    }
  });
  check(bytesRead > kStored * 200u, "the floor read too little");
  return seconds;
}

// System calls per message of a library run (every call through the host
// seam), with the calls of each kind.
struct Calls {
  double perMessage = 0;
  std::string detail;
};

Calls libraryCalls(const Area& area, int messages,
                   double (*work)(const Area&, tavrino::Host&)) {
  CountingHost host(tavrino::systemHost());
  work(area, host);
  Calls calls;
  calls.perMessage = static_cast<double>(host.calls()) / messages;
  for (const auto& [kind, n] : host.byKind()) {
    char cell[48];
    std::snprintf(cell, sizeof cell, "%s%s %.2f", calls.detail.empty() ? "" : ", ", kind.c_str(),
                  static_cast<double>(n) / messages);
    calls.detail += cell;
  }
  return calls;
}

double floorCalls(const Area& area, int messages, double (*work)(const Area&)) {
  gFloorCalls = 0;
  work(area);
  return static_cast<double>(gFloorCalls) / messages;
}

void report(const char* name, double library, double floor, const Calls& calls,
            double floorPerMessage) {
  std::printf("%s: library %.3f s, floor %.3f s, ratio %.2f; calls per message %.2f, floor %.2f\n",
              name, library, floor, library / floor, calls.perMessage, floorPerMessage);
  std::printf("  %s calls per message: %s\n", name, calls.detail.c_str());
  std::fflush(stdout);
}

constexpr int kReopeningSaves = 1'000;

// An area of count announcements in dir.
void buildArea(const std::string& dir, int count) {
  EzycomBase base(tavrino::systemHost());
  base.setLocation(ShortText(location(dir)));
  check(base.openBase() == 0, "cannot create the area");
  for (int n = 0; n < count; ++n) saveAnnouncement(base, n);
  check(base.closeBase() == 0, "cannot close the area");
}

void copyArea(const std::string& from, const std::string& to) {
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive |
                                      std::filesystem::copy_options::overwrite_existing);
}

tavrino::bench::Figure reopeningSaves(const std::string& master, int stored) {
  tavrino::testing::ScratchDir dir;
  const auto run = [&](tavrino::Host& host) {
    for (int n = stored; n < stored + kReopeningSaves; ++n) {
      EzycomBase base(host);
      base.setLocation(ShortText(location(dir.path())));
      check(base.openBase() == 0, "cannot open the area");
      saveAnnouncement(base, n);
      check(base.closeBase() == 0, "cannot close the area");
    }
  };
  tavrino::bench::Figure f;
  f.seconds = f.floor = 1e30;
  for (int rep = 0; rep < kRepetitions; ++rep) {
    copyArea(master, dir.path());
    f.seconds = std::min(f.seconds, secondsOf([&] { run(tavrino::systemHost()); }));
    copyArea(master, dir.path());
    gFloorCalls = 0;
    f.floor = std::min(f.floor, secondsOf([&] {
      for (int n = stored; n < stored + kReopeningSaves; ++n) {
        Fd header(headerPath(dir.path()), O_RDWR);
        Fd text(textPath(dir.path()), O_RDWR);
        Fd count(dir.file("MSGCOUNT.BBS"), O_RDWR);
        Fd exported(dir.file("MSGEXPRT.BBS"), O_RDWR);
        Fd fast(dir.file("MSGFAST.BBS"), O_WRONLY | O_APPEND);
        floorSave(header.get(), text.get(), count.get(), exported.get(), fast.get(), n);
      }
    }));
  }
  f.floorCalls = static_cast<double>(gFloorCalls) / kReopeningSaves;
  copyArea(master, dir.path());
  CountingHost host(tavrino::systemHost());
  run(host);
  f.calls = static_cast<double>(host.calls()) / kReopeningSaves;
  std::string detail;
  for (const auto& [kind, n] : host.byKind()) {
    char cell[48];
    std::snprintf(cell, sizeof cell, "%s%s %.2f", detail.empty() ? "" : ", ", kind.c_str(),
                  static_cast<double>(n) / kReopeningSaves);
    detail += cell;
  }
  std::printf("  reopening saves into %d, calls per save: %s\n", stored, detail.c_str());
  return f;
}

void benchReadsAndReopens() {
  tavrino::bench::Figure list[2], full[2], saves[2];
  const int sizes[2] = {6'000, 60'000};
  for (int s = 0; s < 2; ++s) {
    tavrino::testing::ScratchDir master;
    buildArea(master.path(), sizes[s]);
    tavrino::bench::benchReads(
        "Ezycom", std::to_string(sizes[s]),
        [&](tavrino::Host& host) {
          auto base = std::make_unique<EzycomBase>(host);
          base->setLocation(ShortText(location(master.path())));
          return base;
        },
        {headerPath(master.path()), textPath(master.path())}, sizes[s], kRepetitions, list[s],
        full[s]);
    saves[s] = reopeningSaves(master.path(), sizes[s]);
    tavrino::bench::printFigure(
        "Ezycom", std::to_string(kReopeningSaves) + " reopening saves into " +
                      std::to_string(sizes[s]), saves[s]);
  }
  tavrino::bench::printScaling("Ezycom", "list", list[0], list[1]);
  tavrino::bench::printScaling("Ezycom", "full read", full[0], full[1]);
  tavrino::bench::printScaling("Ezycom", "reopening saves (same count, ten times the area)",
                               saves[0], saves[1]);
}

}  // namespace

int main() {
  try {
    std::printf("Ezycom area %d holding %d announcements; %d saves; best of %d\n", kArea, kStored,
                kSaves, kRepetitions);
    std::fflush(stdout);
    const Area area;
    double saves = 1e30, savesFloor = 1e30, scan = 1e30, scanFloor = 1e30;
    for (int rep = 0; rep < kRepetitions; ++rep) {
      saves = std::min(saves, timeSaves(area, tavrino::systemHost()));
      savesFloor = std::min(savesFloor, floorSaves(area));
      scan = std::min(scan, timeScan(area, tavrino::systemHost()));
      scanFloor = std::min(scanFloor, floorScan(area));
    }
    report("saves", saves, savesFloor, libraryCalls(area, kSaves, timeSaves),
           floorCalls(area, kSaves, floorSaves));
    report("scan", scan, scanFloor, libraryCalls(area, kStored, timeScan),
           floorCalls(area, kStored, floorScan));
    benchReadsAndReopens();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ezycom_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
