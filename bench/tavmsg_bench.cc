// How long tavmsg takes to list and to check a JAM base of 100,000
// messages, against the least any program needs for the same job: reading
// the base's header, index and text files once.  The base is written by the
// library itself, as tavrino and the tossers write one: every message with
// a MSGID and a PID control line, a few lines of text, one in 50 removed.
// The same for a Fido directory of 10,000 messages, whose floor is reading
// every message file once; an Ezycom area of 65,000 messages (the most an
// area numbers is 65,535), written by the library like the JAM base; a
// Hudson directory of 60,000 messages on three boards (list: one board;
// check: the whole directory), whose floor is reading its five files once;
// and a Squish base of 100,000 messages built like the JAM base (floor: its
// data and index files read once).
//
//   tavmsg_bench          prints one line per base and command:
//   JAM list: 0.412 s, floor 0.098 s, ratio 4.20, 6.0 host calls per message
//
// Host calls are the file operations that reach the host (opens, reads,
// seeks, sizes, closes, locks, writes); each is about one system call.
// The best of three repetitions is reported.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "base/host.h"
#include "bench/bench_util.h"
#include "msgbase/factory.h"
#include "msgbase/hudson/hudson_format.h"
#include "tests/support/fault_host.h"
#include "tools/tavmsg/tavmsg.h"

namespace {

constexpr int kMessages = 100'000;
constexpr int kFidoMessages = 10'000;
// An Ezycom area numbers at most 65,535 messages.
constexpr int kEzycomMessages = 65'000;
// Hudson numbers are 16 bits wide.
constexpr int kHudsonMessages = 60'000;
constexpr int kHudsonBoards = 3;
constexpr int kRemovedEvery = 50;
constexpr int kRepetitions = 3;

using tavrino::bench::ScratchDir;
using tavrino::bench::secondsOf;
using tavrino::testing::FaultHost;
using tavrino::testing::FaultOp;

// Output that goes nowhere, but is formatted as for a file.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};


double best(const std::function<void()>& work) {
  double fastest = 1e9;
  for (int i = 0; i < kRepetitions; ++i) fastest = std::min(fastest, secondsOf(work));
  return fastest;
}

void buildBase(tavrino::Host& host, const std::string& identifier, int messages = kMessages) {
  tavrino::BaseHandle base;
  if (!tavrino::makeMessageBase(host, base, tavrino::ShortText(identifier)) ||
      base->createBase(0, 0) != 0 || base->openBase() != 0) {
    throw std::runtime_error("cannot create the base " + identifier);
  }
  for (int n = 1; n <= messages; ++n) {
    base->beginNewMessage();
    base->setSenderName("Bench Writer");
    base->setRecipientName(n % 3 == 0 ? "Sysop" : "All");
    base->setSubject(tavrino::ShortText("Message number " + std::to_string(n)));
    base->setDateText("12-25-26");
    base->setTimeText("08:30:00");
    base->setAreaKind(tavrino::kAreaKindEchomail);
    base->appendControlLine(tavrino::ShortText("\x01MSGID: 2:450/10 " + std::to_string(n)));
    base->appendControlLine("\x01PID: Bench 1.0");
    base->appendLine("Hello all,");
    base->appendLine("");
    base->appendLine("this is one of many messages of the bench base, with a few lines");
    base->appendLine("of ordinary text in it, about as long as a short echomail reply.");
    base->appendLine("--- Bench 1.0");
    base->appendLine(" * Origin: The bench node (2:450/10)");
    if (base->saveMessage() != 0) throw std::runtime_error("cannot save a message");
  }
  for (int n = kRemovedEvery; n <= messages; n += kRemovedEvery) {
    base->scanFrom(n);
    base->loadHeader();
    if (base->removeMessage() != 0) throw std::runtime_error("cannot remove a message");
  }
  if (!tavrino::closeMessageBase(base)) throw std::runtime_error("cannot close the base");
}

// Reads a whole file in large blocks; the bytes read.
std::size_t readOnce(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw std::runtime_error("cannot open " + path);
  std::vector<char> block(1 << 20);
  std::size_t total = 0;
  for (std::size_t got; (got = std::fread(block.data(), 1, block.size(), f)) > 0;) total += got;
  std::fclose(f);
  return total;
}

// Counts every host file call of one kind, failing none.
struct CallCounter {
  explicit CallCounter(FaultHost& host) : host_(host) {
    for (const FaultOp op : {FaultOp::kOpen, FaultOp::kRead, FaultOp::kWrite, FaultOp::kSeek,
                             FaultOp::kSize, FaultOp::kLock, FaultOp::kClose,
                             FaultOp::kFindFiles}) {
      host.addFault({op, "", INT_MAX, false});
    }
  }
  int total() const {
    int sum = 0;
    for (std::size_t i = 0; i < 8; ++i) sum += host_.callsSeen(i);
    return sum;
  }
  int writes() const { return host_.callsSeen(2); }
  int locks() const { return host_.callsSeen(5); }
  FaultHost& host_;
};

// A Fido directory as a tosser leaves it: numbered files, each a 190-byte
// header and a short text with a MSGID line.
void buildFidoDirectory(const std::string& dir) {
  std::filesystem::create_directory(dir);
  for (int n = 1; n <= kFidoMessages; ++n) {
    std::string bytes(190, '\0');
    bytes.replace(0, 7, "Someone");
    bytes.replace(36, 3, "All");
    const std::string subject = "Stored message " + std::to_string(n);
    bytes.replace(72, subject.size(), subject);
    bytes.replace(144, 19, "01 Jan 24  12:00:00");
    bytes[187] = 0x01;  // local
    bytes += "\x01MSGID: 2:450/10 " + std::to_string(n) + "\rJust a message.\r";
    bytes += '\0';
    tavrino::bench::writeFile(dir + "/" + std::to_string(n) + ".msg", bytes);
  }
}

// A Hudson directory as a tosser leaves it, written record by record (a
// save through the library commits every file to disk): messages on boards
// 1 to 3 in turn, each with a text of one block (the 16-bit first-block
// field addresses 65,535 blocks), one in 50 deleted.
void buildHudsonDirectory(const std::string& dir) {
  namespace hudson = tavrino::hudson;
  std::filesystem::create_directory(dir);
  std::string index, toIndex, headers, text;
  hudson::InfoRecord info;
  std::array<std::uint8_t, hudson::Header::kEncodedSize> headerBytes{};
  std::array<std::uint8_t, hudson::kToIndexRecordSize> toIndexBytes{};
  std::array<std::uint8_t, hudson::IndexRecord::kEncodedSize> indexBytes{};
  std::string block(hudson::kBlockSize, 'x');
  block[0] = static_cast<char>(200);
  for (std::size_t at = 60; at <= 200; at += 70) block[at] = '\r';
  for (int n = 1; n <= kHudsonMessages; ++n) {
    hudson::Header header;
    header.messageNumber = static_cast<std::uint16_t>(n);
    header.firstBlock = static_cast<std::uint16_t>(n - 1);
    header.blockCount = 1;
    header.board = static_cast<std::uint8_t>(1 + (n - 1) % kHudsonBoards);
    header.msgAttributes = hudson::kMsgLocal;
    header.time = "08:30";
    header.date = "12-25-26";
    header.recipient = n % 3 == 0 ? "Sysop" : "All";
    header.sender = "Bench Writer";
    header.subject = tavrino::ShortText("Message number " + std::to_string(n));
    hudson::IndexRecord record{header.messageNumber, header.board};
    tavrino::ShortText to = header.recipient;
    if (n % kRemovedEvery == 0) {
      header.msgAttributes |= hudson::kMsgDeleted;
      record.number = hudson::kDeletedNumber;
      to = hudson::kDeletedMark;
    } else {
      ++info.messageCount;
      ++info.boardCounts[header.board - 1];
    }
    header.encodeTo(headerBytes.data());
    hudson::encodeCounted(toIndexBytes.data(), toIndexBytes.size(), to);
    record.encodeTo(indexBytes.data());
    headers.append(headerBytes.begin(), headerBytes.end());
    toIndex.append(toIndexBytes.begin(), toIndexBytes.end());
    index.append(indexBytes.begin(), indexBytes.end());
    text += block;
  }
  info.highestNumber = static_cast<std::uint16_t>(kHudsonMessages);
  std::array<std::uint8_t, hudson::InfoRecord::kEncodedSize> infoBytes{};
  info.encodeTo(infoBytes.data());
  tavrino::bench::writeFile(dir + "/msginfo.bbs",
                            std::string(infoBytes.begin(), infoBytes.end()));
  tavrino::bench::writeFile(dir + "/msgidx.bbs", index);
  tavrino::bench::writeFile(dir + "/msgtoidx.bbs", toIndex);
  tavrino::bench::writeFile(dir + "/msghdr.bbs", headers);
  tavrino::bench::writeFile(dir + "/msgtxt.bbs", text);
}

// Times one command and counts its host calls; false when it failed.
bool measure(const char* label, const char* command, const std::string& identifier,
             double floor, int messages, tavrino::tavmsg::Terminal& terminal) {
  int code = 0;
  const double seconds = best([&] {
    code = tavrino::tavmsg::runTavmsg(tavrino::systemHost(), {command, identifier}, terminal);
  });
  if (code != 0) {
    std::printf("%s %s: exit code %d\n", label, command, code);
    return false;
  }
  FaultHost counting(tavrino::systemHost());
  const CallCounter calls(counting);
  (void)tavrino::tavmsg::runTavmsg(counting, {command, identifier}, terminal);
  std::printf("%s %s: %.3f s, floor %.3f s, ratio %.2f, %.1f host calls per message"
              " (writes %d, locks %d)\n",
              label, command, seconds, floor, seconds / floor,
              static_cast<double>(calls.total()) / messages, calls.writes(), calls.locks());
  return true;
}

}  // namespace

int main() {
  ScratchDir dir;
  const std::string path = dir.path() + "/BENCH";
  std::printf("building a JAM base of %d messages and a Fido directory of %d...\n", kMessages,
              kFidoMessages);
  buildBase(tavrino::systemHost(), "J" + path);
  buildFidoDirectory(dir.path() + "/fido");
  const std::string ezycom = "E0001" + dir.path() + "/ezycom/";
  buildBase(tavrino::systemHost(), ezycom, kEzycomMessages);
  buildHudsonDirectory(dir.path() + "/hudson");

  NullBuffer nothing;
  std::ostream out(&nothing);
  std::ostream err(&nothing);
  tavrino::tavmsg::Terminal terminal{out, err, false};

  const double jamFloor = best([&] {
    for (const char* extension : {".jhr", ".jdx", ".jdt"}) (void)readOnce(path + extension);
  });
  const double fidoFloor = best([&] {
    for (int n = 1; n <= kFidoMessages; ++n) {
      (void)readOnce(dir.path() + "/fido/" + std::to_string(n) + ".msg");
    }
  });
  const double hudsonFloor = best([&] {
    for (const char* name : {"msginfo.bbs", "msgidx.bbs", "msgtoidx.bbs", "msghdr.bbs",
                             "msgtxt.bbs"}) {
      (void)readOnce(dir.path() + "/hudson/" + name);
    }
  });
  for (const char* command : {"list", "check"}) {
    if (!measure("JAM", command, "J" + path, jamFloor, kMessages, terminal)) return 1;
  }
  const std::string squishPath = dir.path() + "/SQBENCH";
  std::printf("building a Squish base of %d messages...\n", kMessages);
  buildBase(tavrino::systemHost(), "S" + squishPath);
  const double squishFloor = best([&] {
    for (const char* extension : {".sqd", ".sqi"}) (void)readOnce(squishPath + extension);
  });
  for (const char* command : {"list", "check"}) {
    if (!measure("Squish", command, "S" + squishPath, squishFloor, kMessages, terminal)) return 1;
  }
  for (const char* command : {"list", "check"}) {
    if (!measure("Fido", command, "F" + dir.path() + "/fido", fidoFloor, kFidoMessages,
                 terminal)) {
      return 1;
    }
  }
  const double ezycomFloor = best([&] {
    for (const char* file : {"MSGH001.BBS", "MSGT001.BBS"}) {
      (void)readOnce(dir.path() + "/ezycom/AREA1/" + file);
    }
  });
  for (const char* command : {"list", "check"}) {
    if (!measure("Ezycom", command, ezycom, ezycomFloor, kEzycomMessages, terminal)) return 1;
  }
  // list reads one board, a third of the messages; check the directory.
  if (!measure("Hudson board", "list", "H001" + dir.path() + "/hudson", hudsonFloor,
               kHudsonMessages / kHudsonBoards, terminal) ||
      !measure("Hudson", "check", "H001" + dir.path() + "/hudson", hudsonFloor, kHudsonMessages,
               terminal)) {
    return 1;
  }
  return 0;
}
