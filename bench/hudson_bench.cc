// How fast the Hudson format saves announcements and reads messages back,
// against the least any program needs to do the same: the same records
// appended (or read) by plain system calls on files kept open.
//
// The directory holds 10,000 messages on board 3 when the run begins.
//   announce   5,000 announcements on board 3 as the area manager makes
//              them: the base opened through the factory, the message
//              composed (MSGID, PID, twelve template lines, tearline,
//              origin), saved as echomail waiting for export, the base
//              closed;
//   save       the same 5,000 messages into one base kept open;
//   scan       the 10,000 stored messages read back by a forward scan:
//              each header loaded, its text read line by line.
// The floor of the first two writes, per message, the text blocks, the
// header, the to-index and index records, the export record and the info
// record, and commits the five files as a save must; the floor of the scan
// reads the index in 750-byte chunks, then each header and its text blocks,
// and walks the text for its line ends.  Each figure is the best of three
// runs on a fresh directory; the calls through the host layer per message
// are counted in one more run.
//
//   hudson_bench [announce] [save] [scan]
//                     prints one line per scenario (all without arguments):
//   announce: 0.912 s, floor 0.806 s, ratio 1.13, 31.0 file calls per message (floor 12)

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/host.h"
#include "msgbase/factory.h"
#include "msgbase/hudson/hudson_base.h"
#include "tests/support/fault_host.h"
#include "tests/support/scratch_dir.h"

namespace {

using tavrino::testing::FaultHost;
using tavrino::testing::FaultOp;
using tavrino::testing::ScratchDir;

constexpr int kStored = 10'000;
constexpr int kNew = 5'000;
constexpr int kBoard = 3;
constexpr int kRepetitions = 3;
constexpr std::size_t kHeaderSize = 187;
constexpr std::size_t kBlock = 256;

// The template lines of one announcement.
const std::vector<std::string>& templateLines() {
  static const std::vector<std::string> lines = {
      "Hello All,", "", "a new echomail area has been created on 2:450/10:", "",
      "   Area:  SOME.NEW.ECHO.TAG", "   Group: B", "   From:  2:5020/201", "",
      "Link it at your own node if you want to read it.", "", "   Area Manager, 2:450/10", ""};
  return lines;
}

// The text of one announcement as stored, with its carriage returns.
std::string announcementText(int i) {
  std::string text = "\x01MSGID: 2:450/10 " + std::to_string(0x5D990000 + i) + "\r";
  text += "\x01PID: Tavrino 1.31.Z0614/LNX+\r";
  for (const std::string& line : templateLines()) text += line + "\r";
  text += "--- Tavrino 1.31.Z0614/LNX+\r * Origin: The example node of Tavrino (2:450/10)\r";
  return text;
}

// The text in 256-byte blocks, each with its length byte.
std::string blocksOf(const std::string& text) {
  std::string blocks;
  for (std::size_t at = 0; at < text.size() || blocks.empty(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, text.size() - std::min(at, text.size()));
    std::string block(kBlock, '\0');
    block[0] = static_cast<char>(n);
    text.copy(block.data() + 1, n, at);
    blocks += block;
  }
  return blocks;
}

void put16(std::string& bytes, std::size_t at, std::uint16_t v) {
  bytes[at] = static_cast<char>(v & 0xFF);
  bytes[at + 1] = static_cast<char>(v >> 8);
}

// A header record of message number n on the board, its text at block first.
std::string headerRecord(int n, std::size_t first, std::size_t blocks) {
  std::string h(kHeaderSize, '\0');
  put16(h, 0, static_cast<std::uint16_t>(n));
  put16(h, 8, static_cast<std::uint16_t>(first));
  put16(h, 10, static_cast<std::uint16_t>(blocks));
  h[24] = 0x60;  // local, echomail waiting for export
  h[26] = kBoard;
  const auto counted = [&](std::size_t at, const std::string& text) {
    h[at] = static_cast<char>(text.size());
    text.copy(h.data() + at + 1, text.size());
  };
  counted(27, "09:05");
  counted(33, "03-07-26");
  counted(42, "All");
  counted(78, "Area Manager");
  counted(114, "New area on 2:450/10");
  return h;
}

class Fd {
 public:
  Fd(const std::string& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0666)) {
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
  }
  ~Fd() { ::close(fd_); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void pwriteAll(const std::string& bytes, std::uint64_t at) const {
    if (::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(at)) !=
        static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("write failed");
    }
  }
  std::size_t preadSome(char* buffer, std::size_t n, std::uint64_t at) const {
    const ssize_t got = ::pread(fd_, buffer, n, static_cast<off_t>(at));
    if (got < 0) throw std::runtime_error("read failed");
    return static_cast<std::size_t>(got);
  }
  void sync() const { ::fsync(fd_); }

 private:
  int fd_;
};

// The directory as it is before the run: kStored messages on the board,
// written in one go.
void buildDirectory(const std::string& dir) {
  std::string index, toIndex, headers, text;
  for (int n = 1; n <= kStored; ++n) {
    const std::string blocks = blocksOf(announcementText(n));
    headers += headerRecord(n, text.size() / kBlock, blocks.size() / kBlock);
    text += blocks;
    std::string record(3, '\0');
    put16(record, 0, static_cast<std::uint16_t>(n));
    record[2] = kBoard;
    index += record;
    std::string to(36, '\0');
    to[0] = 3;
    to.replace(1, 3, "All");
    toIndex += to;
  }
  std::string info(406, '\0');
  put16(info, 0, 1);
  put16(info, 2, kStored);
  put16(info, 4, kStored);
  put16(info, 6 + 2 * (kBoard - 1), kStored);
  const std::pair<const char*, const std::string*> files[] = {
      {"msginfo.bbs", &info}, {"msgidx.bbs", &index}, {"msgtoidx.bbs", &toIndex},
      {"msghdr.bbs", &headers}, {"msgtxt.bbs", &text}};
  for (const auto& [name, bytes] : files) {
    Fd(dir + name, O_WRONLY | O_CREAT | O_TRUNC).pwriteAll(*bytes, 0);
  }
}

std::string identifier(const std::string& dir) { return "H003" + dir; }

void compose(tavrino::MessageBase& base, int i) {
  base.beginNewMessage();
  base.appendControlLine(tavrino::ShortText("\x01MSGID: 2:450/10 " + std::to_string(0x5D990000 + i)));
  base.appendControlLine("\x01PID: Tavrino 1.31.Z0614/LNX+");
  for (const std::string& line : templateLines()) base.appendLine(tavrino::ShortText(line));
  base.appendLine("--- Tavrino 1.31.Z0614/LNX+");
  base.appendLine(" * Origin: The example node of Tavrino (2:450/10)");
  base.setSenderName("Area Manager");
  base.setRecipientName("All");
  base.setSubject("New area on 2:450/10");
  base.setDateText("03-07-26");
  base.setTimeText("09:05");
  base.setLocalFlag(true);
  base.setExportPending(true);
  base.setOriginAddress(tavrino::NetAddress{2, 450, 10, 0});
  base.setAreaKind(tavrino::kAreaKindEchomail);
}

void announce(tavrino::Host& host, const std::string& dir) {
  for (int i = 0; i < kNew; ++i) {
    tavrino::BaseHandle base;
    if (!tavrino::openMessageBase(host, base, tavrino::ShortText(identifier(dir)))) {
      throw std::runtime_error("cannot open the base");
    }
    compose(*base, i);
    if (base->saveMessage() != 0) throw std::runtime_error("save failed");
    if (!tavrino::closeMessageBase(base)) throw std::runtime_error("close failed");
  }
}

void saveIntoOpenBase(tavrino::Host& host, const std::string& dir) {
  tavrino::BaseHandle base;
  if (!tavrino::openMessageBase(host, base, tavrino::ShortText(identifier(dir)))) {
    throw std::runtime_error("cannot open the base");
  }
  for (int i = 0; i < kNew; ++i) {
    compose(*base, i);
    if (base->saveMessage() != 0) throw std::runtime_error("save failed");
  }
  if (!tavrino::closeMessageBase(base)) throw std::runtime_error("close failed");
}

void scan(tavrino::Host& host, const std::string& dir) {
  tavrino::BaseHandle base;
  if (!tavrino::openMessageBase(host, base, tavrino::ShortText(identifier(dir)))) {
    throw std::runtime_error("cannot open the base");
  }
  int messages = 0;
  std::size_t lines = 0;
  for (base->scanFrom(1); base->scanFound(); base->scanForward()) {
    base->loadHeader();
    base->restartText();
    while (!base->textEnded()) {
      (void)base->nextTextLine(79);
      ++lines;
    }
    ++messages;
  }
  if (messages != kStored || lines < static_cast<std::size_t>(kStored) * 16) {
    throw std::runtime_error("the scan read " + std::to_string(messages) + " messages");
  }
  (void)tavrino::closeMessageBase(base);
}

// The least a save of the same messages needs.
void floorOfSaves(const std::string& dir) {
  const Fd info(dir + "msginfo.bbs", O_RDWR), text(dir + "msgtxt.bbs", O_RDWR),
      headers(dir + "msghdr.bbs", O_RDWR), toIndex(dir + "msgtoidx.bbs", O_RDWR),
      index(dir + "msgidx.bbs", O_RDWR), echomail(dir + "echomail.bbs", O_RDWR | O_CREAT);
  std::string infoRecord(406, '\0');
  std::uint64_t blocks = static_cast<std::uint64_t>(kStored) * blocksOf(announcementText(1)).size() / kBlock;
  for (int i = 0; i < kNew; ++i) {
    const std::uint64_t r = static_cast<std::uint64_t>(kStored + i);
    const std::string textBlocks = blocksOf(announcementText(i));
    text.pwriteAll(textBlocks, blocks * kBlock);
    headers.pwriteAll(headerRecord(kStored + i + 1, blocks, textBlocks.size() / kBlock), r * kHeaderSize);
    toIndex.pwriteAll(std::string(36, '\0'), r * 36);
    index.pwriteAll(std::string(3, '\0'), r * 3);
    echomail.pwriteAll(std::string(2, '\0'), static_cast<std::uint64_t>(i) * 2);
    put16(infoRecord, 2, static_cast<std::uint16_t>(kStored + i + 1));
    info.pwriteAll(infoRecord, 0);
    for (const Fd* fd : {&info, &text, &headers, &toIndex, &index, &echomail}) fd->sync();
    blocks += textBlocks.size() / kBlock;
  }
}

// The least a forward scan of the stored messages needs.
void floorOfScan(const std::string& dir) {
  const Fd text(dir + "msgtxt.bbs", O_RDONLY), headers(dir + "msghdr.bbs", O_RDONLY),
      index(dir + "msgidx.bbs", O_RDONLY);
  std::vector<char> chunk(750), header(kHeaderSize), blocks(64 * kBlock);
  std::size_t lines = 0;
  std::uint64_t record = 0;
  for (;;) {
    const std::size_t got = index.preadSome(chunk.data(), chunk.size(), record * 3);
    if (got < 3) break;
    for (std::size_t at = 0; at + 3 <= got; at += 3, ++record) {
      if (chunk[at + 2] != kBoard) continue;
      headers.preadSome(header.data(), header.size(), record * kHeaderSize);
      const auto word = [&](std::size_t o) {
        return static_cast<std::size_t>(static_cast<unsigned char>(header[o]) |
                                        static_cast<unsigned char>(header[o + 1]) << 8);
      };
      const std::size_t n = std::min<std::size_t>(word(10), 64) * kBlock;
      text.preadSome(blocks.data(), n, word(8) * kBlock);
      lines += static_cast<std::size_t>(std::count(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(n), '\r'));
    }
  }
  if (record != static_cast<std::uint64_t>(kStored) || lines < static_cast<std::size_t>(kStored) * 16) {
    throw std::logic_error("the floor read too little");
  }
}

double secondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best of kRepetitions, each on a fresh directory.
double best(const std::function<void(const std::string&)>& work) {
  double fastest = 1e30;
  for (int r = 0; r < kRepetitions; ++r) {
    ScratchDir dir;
    buildDirectory(dir.path());
    fastest = std::min(fastest, secondsOf([&] { work(dir.path()); }));
  }
  return fastest;
}

// File calls through the host layer per message, in one more run.
double callsPerMessage(const std::function<void(tavrino::Host&, const std::string&)>& work,
                       int messages) {
  ScratchDir dir;
  buildDirectory(dir.path());
  FaultHost counting(tavrino::systemHost());
  const FaultOp ops[] = {FaultOp::kOpen, FaultOp::kRead,  FaultOp::kWrite, FaultOp::kSeek,
                         FaultOp::kSize, FaultOp::kTruncate, FaultOp::kSync, FaultOp::kLock,
                         FaultOp::kClose, FaultOp::kRemove, FaultOp::kRename, FaultOp::kFindFiles};
  for (const FaultOp op : ops) counting.addFault({.op = op, .pathPart = "", .nth = 1 << 30});
  work(counting, dir.path());
  int calls = 0;
  for (std::size_t i = 0; i < std::size(ops); ++i) calls += counting.callsSeen(i);
  return static_cast<double>(calls) / messages;
}

void report(const char* name, double seconds, double floor, double calls, double floorCalls) {
  std::printf("%s: %.3f s, floor %.3f s, ratio %.2f, %.1f file calls per message (floor %.0f)\n",
              name, seconds, floor, seconds / floor, calls, floorCalls);
}

}  // namespace

int main(int argc, char** argv) {
  const auto wanted = [&](std::string_view name) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i) {
      if (name == argv[i]) return true;
    }
    return false;
  };
  try {
    tavrino::Host& host = tavrino::systemHost();
    // Writes and commits of six files per message.
    const double saveFloor = wanted("announce") || wanted("save") ? best(floorOfSaves) : 0;
    if (wanted("announce")) {
      report("announce", best([&](const std::string& dir) { announce(host, dir); }), saveFloor,
             callsPerMessage(announce, kNew), 12);
    }
    if (wanted("save")) {
      report("save", best([&](const std::string& dir) { saveIntoOpenBase(host, dir); }),
             saveFloor, callsPerMessage(saveIntoOpenBase, kNew), 12);
    }
    // A header read and a text read per message, and the index in chunks.
    if (wanted("scan")) {
      report("scan", best([&](const std::string& dir) { scan(host, dir); }), best(floorOfScan),
             callsPerMessage(scan, kStored), 2);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hudson_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
