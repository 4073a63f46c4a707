// How fast an Ezycom area takes and gives back messages, against the least
// any program needs to do the same: the same bytes written, or read, by
// plain positioned system calls on files opened once.
//
//   saves  5,000 announcements saved into an area that already holds
//          10,000; the floor writes each text, header, count word, export
//          byte and fast record with one call each;
//   scan   a forward scan over those 10,000 messages reading every header
//          and every text; the floor reads each header and each text with
//          one call each.
// Every run starts from a fresh copy of the area; the best of three is
// reported, then the file calls per message that the library makes
// (counted through the host seam, name lookups not included).
//
//   ezycom_bench          prints one line per figure:
//   saves: library 0.051 s, floor 0.030 s, ratio 1.70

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
#include <stdexcept>
#include <string>
#include <vector>

#include "base/host.h"
#include "msgbase/ezycom/ezycom_base.h"
#include "msgbase/ezycom/ezycom_format.h"
#include "tests/support/fault_host.h"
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

class Fd {
 public:
  Fd(const std::string& path, int flags) : fd_(::open(path.c_str(), flags)) {
    check(fd_ >= 0, "the floor cannot open a file");
  }
  ~Fd() { ::close(fd_); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

void pwriteAll(int fd, const void* bytes, std::size_t count, off_t at) {
  check(::pwrite(fd, bytes, count, at) == static_cast<ssize_t>(count), "the floor cannot write");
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

// The same bytes with one call each: text and header at the ends of their
// files, the count word, the export byte, the fast record appended.
double floorSaves(const Area& area) {
  tavrino::testing::ScratchDir dir;
  area.copyTo(dir.path());
  const double seconds = secondsOf([&] {
    Fd header(headerPath(dir.path()), O_RDWR);
    Fd text(textPath(dir.path()), O_RDWR);
    Fd count(dir.file("MSGCOUNT.BBS"), O_RDWR);
    Fd exported(dir.file("MSGEXPRT.BBS"), O_RDWR);
    Fd fast(dir.file("MSGFAST.BBS"), O_WRONLY | O_APPEND);
    off_t textEnd = ::lseek(text.get(), 0, SEEK_END);
    off_t headerEnd = ::lseek(header.get(), 0, SEEK_END);
    std::uint8_t headerBytes[kHeaderSize] = {};
    for (int n = kStored; n < kStored + kSaves; ++n) {
      const std::string bytes = textOf(n);
      pwriteAll(text.get(), bytes.data(), bytes.size(), textEnd);
      std::memcpy(headerBytes + 4, &textEnd, 4);
      pwriteAll(header.get(), headerBytes, kHeaderSize, headerEnd);
      const std::uint16_t messages = static_cast<std::uint16_t>(n + 1);
      pwriteAll(count.get(), &messages, 2, 2 * (kArea - 1));
      const std::uint8_t pending = 1;
      pwriteAll(exported.get(), &pending, 1, kArea - 1);
      const std::uint8_t record[8] = {};
      check(::write(fast.get(), record, sizeof record) == 8, "the floor cannot append");
      textEnd += static_cast<off_t>(bytes.size());
      headerEnd += static_cast<off_t>(kHeaderSize);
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
      while (base.nextTextChar() != '\0') ++chars;
      ++messages;
    }
    check(base.closeBase() == 0, "cannot close the area");
  });
  check(messages == kStored && chars > kStored * 200u, "the scan read the wrong messages");
  return seconds;
}

double floorScan(const Area& area) {
  tavrino::testing::ScratchDir dir;
  area.copyTo(dir.path());
  std::size_t bytesRead = 0;
  const double seconds = secondsOf([&] {
    Fd header(headerPath(dir.path()), O_RDONLY);
    Fd text(textPath(dir.path()), O_RDONLY);
    std::uint8_t headerBytes[kHeaderSize];
    std::vector<char> buffer(64 * 1024);
    for (int n = 0; n < kStored; ++n) {
      check(::pread(header.get(), headerBytes, kHeaderSize,
                    static_cast<off_t>(n) * static_cast<off_t>(kHeaderSize)) ==
                static_cast<ssize_t>(kHeaderSize),
            "the floor cannot read a header");
      ezycom::MessageHeader h;
      h.decodeFrom(headerBytes);
      const auto length = std::min<std::size_t>(static_cast<std::size_t>(h.textLength), buffer.size());
      check(::pread(text.get(), buffer.data(), length, h.textOffset) == static_cast<ssize_t>(length),
            "the floor cannot read a text");
      bytesRead += length;
    }
  });
  check(bytesRead > kStored * 200u, "the floor read too little");
  return seconds;
}

// File calls per message of the library's runs, by kind.
void countCalls(const Area& area) {
  using tavrino::testing::Fault;
  using tavrino::testing::FaultOp;
  const std::pair<FaultOp, const char*> ops[] = {
      {FaultOp::kOpen, "open"},   {FaultOp::kRead, "read"},   {FaultOp::kWrite, "write"},
      {FaultOp::kSeek, "seek"},   {FaultOp::kSize, "size"},   {FaultOp::kTruncate, "truncate"},
      {FaultOp::kLock, "lock"},   {FaultOp::kClose, "close"},
  };
  const auto run = [&](const char* name, int messages, double (*work)(const Area&, tavrino::Host&)) {
    tavrino::testing::FaultHost host(tavrino::systemHost());
    for (const auto& [op, label] : ops) host.addFault(Fault{.op = op, .pathPart = "", .nth = INT_MAX});
    work(area, host);
    std::string detail;
    int total = 0;
    for (std::size_t i = 0; i < std::size(ops); ++i) {
      const int calls = host.callsSeen(i);
      total += calls;
      if (calls == 0) continue;
      char cell[48];
      std::snprintf(cell, sizeof cell, "%s%s %.2f", detail.empty() ? "" : ", ", ops[i].second,
                    static_cast<double>(calls) / messages);
      detail += cell;
    }
    std::printf("%s: %.2f file calls per message (%s)\n", name,
                static_cast<double>(total) / messages, detail.c_str());
  };
  run("saves", kSaves, timeSaves);
  run("scan", kStored, timeScan);
}

void report(const char* name, double library, double floor) {
  std::printf("%s: library %.3f s, floor %.3f s, ratio %.2f\n", name, library, floor,
              library / floor);
  std::fflush(stdout);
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
    report("saves", saves, savesFloor);
    report("scan", scan, scanFloor);
    countCalls(area);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ezycom_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
