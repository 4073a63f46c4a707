// How fast the Hudson format saves announcements and reads messages back,
// against the least any program needs to do the same with the same safety,
// measured in the same run.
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
// The floor of a save appends the same record bytes by plain system calls
// on the files kept open, with what a writer sharing the directory cannot
// leave out: the writers' lock, the info record read under it, the sizes of
// the four files it appends to (to append at their ends and to see that
// they agree), the text blocks, the header, the to-index record, the export
// record (the list opened by name, its size, the record, closed: the tosser
// empties or removes it), the index record, the info record written back,
// the lock released: 16 calls, and never a flush.  The floor of an
// announcement opens the five files, takes their sizes and reads the info
// record as any program opening the base does, saves as above and closes
// them: 31 calls.  The floor of the scan reads the index in 750-byte chunks,
// then each header and its text blocks, and walks the text for its line
// ends.  Each time is the best of three runs on a fresh directory.  One more
// run of each counts its system calls, traced as strace counts them, and
// one more the calls through the host layer and the flushes among them.
//
//   hudson_bench [announce] [save] [scan]
//                     prints one line per scenario (all without arguments):
//   save: 0.056 s, floor 0.048 s, ratio 1.17, 17.0 system calls per message (floor 16.0;
//         16.0 calls through the host layer), 0 flushes

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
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

std::uint16_t le16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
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
  // The cheapest call that tells the size.
  std::uint64_t size() const {
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) throw std::runtime_error("lseek failed");
    return static_cast<std::uint64_t>(end);
  }
  // The writers' lock over bytes 406 and 407 of the info file.
  void lock(bool on) const {
    struct flock range = {};
    range.l_type = on ? F_WRLCK : F_UNLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 406;
    range.l_len = 2;
    if (::fcntl(fd_, F_OFD_SETLK, &range) != 0) throw std::runtime_error("lock failed");
  }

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

// The files of the base, open.
struct OpenBase {
  explicit OpenBase(const std::string& dir)
      : info(dir + "msginfo.bbs", O_RDWR), index(dir + "msgidx.bbs", O_RDWR),
        toIndex(dir + "msgtoidx.bbs", O_RDWR), text(dir + "msgtxt.bbs", O_RDWR),
        headers(dir + "msghdr.bbs", O_RDWR) {}
  Fd info, index, toIndex, text, headers;
};

// The least one save of announcement i needs (16 calls).
void floorSave(const std::string& dir, const OpenBase& base, int i) {
  base.info.lock(true);
  std::string info(406, '\0');
  base.info.preadSome(info.data(), info.size(), 0);
  const std::uint64_t textBytes = base.text.size();
  const std::uint64_t r = base.headers.size() / kHeaderSize;
  if (base.toIndex.size() != r * 36 || base.index.size() != r * 3) {
    throw std::logic_error("the files disagree");
  }
  const std::string blocks = blocksOf(announcementText(i));
  const std::uint64_t first = textBytes / kBlock;
  const auto number = static_cast<std::uint16_t>(
      (static_cast<unsigned char>(info[2]) | static_cast<unsigned char>(info[3]) << 8) + 1);
  base.text.pwriteAll(blocks, first * kBlock);
  base.headers.pwriteAll(headerRecord(number, first, blocks.size() / kBlock), r * kHeaderSize);
  std::string to(36, '\0');
  to[0] = 3;
  to.replace(1, 3, "All");
  base.toIndex.pwriteAll(to, r * 36);
  {
    const Fd echomail(dir + "echomail.bbs", O_RDWR | O_CREAT);
    const std::uint64_t records = echomail.size() / 2;
    std::string record(2, '\0');
    put16(record, 0, static_cast<std::uint16_t>(r));
    echomail.pwriteAll(record, records * 2);
  }
  std::string index(3, '\0');
  put16(index, 0, number);
  index[2] = kBoard;
  base.index.pwriteAll(index, r * 3);
  put16(info, 2, number);
  put16(info, 4, static_cast<std::uint16_t>(le16(info, 4) + 1));
  put16(info, 6 + 2 * (kBoard - 1), static_cast<std::uint16_t>(le16(info, 6 + 2 * (kBoard - 1)) + 1));
  base.info.pwriteAll(info, 0);
  base.info.lock(false);
}

void floorOfSaves(const std::string& dir) {
  const OpenBase base(dir);
  for (int i = 0; i < kNew; ++i) floorSave(dir, base, i);
}

// Opened, checked and closed for each one (31 calls).
void floorOfAnnouncements(const std::string& dir) {
  for (int i = 0; i < kNew; ++i) {
    const OpenBase base(dir);
    for (const Fd* fd : {&base.index, &base.toIndex, &base.text, &base.headers}) (void)fd->size();
    std::string info(406, '\0');
    base.info.preadSome(info.data(), info.size(), 0);
    floorSave(dir, base, i);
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

// System calls of work, counted the way strace counts them: work runs in a
// child that stops at each one's entry and exit.  -1 where the host does
// not let a process trace its child.
long systemCallsOf(const std::function<void()>& work) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
    ::raise(SIGSTOP);
    try {
      work();
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return -1;
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  long stops = 0;
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr) != 0) return -1;
    if (::waitpid(child, &status, 0) != child) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? (stops + 1) / 2 : -1;
    if (WIFSIGNALED(status)) return -1;
    if (WSTOPSIG(status) == (SIGTRAP | 0x80)) ++stops;
  }
}

// What one more run of a scenario costs per message: system calls (or -1),
// calls through the host layer, flushes.
struct Calls {
  double systemCalls = -1;
  double hostCalls = 0;
  int flushes = 0;
};

Calls callsOf(const std::function<void(tavrino::Host&, const std::string&)>& work, int messages) {
  Calls calls;
  {
    ScratchDir dir;
    buildDirectory(dir.path());
    FaultHost counting(tavrino::systemHost());
    counting.addFault({.op = FaultOp::kAny, .pathPart = "", .nth = 1 << 30});
    counting.addFault({.op = FaultOp::kSync, .pathPart = "", .nth = 1 << 30});
    work(counting, dir.path());
    calls.hostCalls = static_cast<double>(counting.callsSeen(0)) / messages;
    calls.flushes = counting.callsSeen(1);
  }
  ScratchDir dir;
  buildDirectory(dir.path());
  const long total = systemCallsOf([&] { work(tavrino::systemHost(), dir.path()); });
  if (total >= 0) calls.systemCalls = static_cast<double>(total) / messages;
  return calls;
}

double floorCallsOf(const std::function<void(const std::string&)>& floor, int messages) {
  ScratchDir dir;
  buildDirectory(dir.path());
  const long total = systemCallsOf([&] { floor(dir.path()); });
  return total >= 0 ? static_cast<double>(total) / messages : -1;
}

void report(const char* name, double seconds, double floor, const Calls& calls,
            double floorCalls) {
  std::printf("%s: %.3f s, floor %.3f s, ratio %.2f, %.1f system calls per message (floor %.1f; "
              "%.1f calls through the host layer), %d flushes\n",
              name, seconds, floor, seconds / floor, calls.systemCalls, floorCalls,
              calls.hostCalls, calls.flushes);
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
    if (wanted("announce")) {
      const double floor = best(floorOfAnnouncements);
      report("announce", best([&](const std::string& dir) { announce(host, dir); }), floor,
             callsOf(announce, kNew), floorCallsOf(floorOfAnnouncements, kNew));
    }
    if (wanted("save")) {
      const double floor = best(floorOfSaves);
      report("save", best([&](const std::string& dir) { saveIntoOpenBase(host, dir); }), floor,
             callsOf(saveIntoOpenBase, kNew), floorCallsOf(floorOfSaves, kNew));
    }
    if (wanted("scan")) {
      const double floor = best(floorOfScan);
      report("scan", best([&](const std::string& dir) { scan(host, dir); }), floor,
             callsOf(scan, kStored), floorCallsOf(floorOfScan, kStored));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hudson_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
