// The node's MSGID serials: the bytes of the serial file, blocks that never
// meet (from one process, runs one after the other, two processes at once),
// and reservations killed or cut off by a power loss at every call.

#include "app/serial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "base/short_text.h"
#include "tests/support/child_process.h"
#include "tests/support/fault_host.h"
#include "tests/support/fault_walks.h"
#include "tests/support/node_fixture.h"
#include "tests/support/power_loss_host.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/text_checks.h"

namespace tavrino {
namespace {

using testing::FaultHost;
using testing::NodeFixture;
using testing::ScratchDir;

constexpr std::uint32_t kFloor = 0x5C6748AF;  // 2026-03-07 09:05:30, packed
constexpr unsigned kWait = 1000;

TEST(SerialFile, BytesAndBlocks) {
  struct Case {
    const char* name;
    const char* before;  // nullptr: no file
    std::uint32_t count;
    std::uint32_t first;
    const char* after;
    bool unreadable;
  };
  const Case cases[] = {
      {"a new file starts at the clock", nullptr, 16, kFloor, "5C6748BE\n", false},
      {"an empty file, as one made by a run beside, too", "", 1, kFloor, "5C6748AF\n", false},
      {"never below the clock", "00001000\n", 3, kFloor, "5C6748B1\n", false},
      {"above the clock it counts on", "5C67FFFE\n", 2, 0x5C67FFFF, "5C680000\n", false},
      {"small letters are read", "5c67fffe\n", 1, 0x5C67FFFF, "5C67FFFF\n", false},
      {"without its line feed", "5C67FFFE", 1, 0x5C67FFFF, "5C67FFFF\n", false},
      {"what follows the line is cut off", "5C67FFFE\nrest of a line\n", 1, 0x5C67FFFF,
       "5C67FFFF\n", false},
      {"no room before the top: again from the clock", "FFFFFFF8\n", 16, kFloor, "5C6748BE\n",
       false},
      {"the top itself: again from the clock", "FFFFFFFF\n", 1, kFloor, "5C6748AF\n", false},
      {"a block that just fits", "FFFFFFEF\n", 16, 0xFFFFFFF0, "FFFFFFFF\n", false},
      {"no serial in it: from the clock, and told", "junk\n", 2, kFloor, "5C6748B0\n", true},
      {"not hexadecimal", "5C67X000\n", 1, kFloor, "5C6748AF\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    if (c.before != nullptr) dir.write("tavrino.SER", c.before);
    SerialReservation got;
    ASSERT_EQ(reserveSerialBlock(systemHost(), dir.file("tavrino.SER"), kFloor, c.count, kWait,
                                 got),
              kIoOk);
    EXPECT_EQ(got.first, c.first);
    EXPECT_EQ(got.count, c.count);
    EXPECT_EQ(got.unreadable, c.unreadable);
    EXPECT_EQ(dir.read("tavrino.SER"), c.after);
  }
}

TEST(SerialFile, NamedLikeTheJournal) {
  EXPECT_EQ(serialPathFor("/etc/fido/tavrino.cfg"), "/etc/fido/tavrino.SER");
  EXPECT_EQ(serialPathFor("/etc/fido/tavrino.PND"), "/etc/fido/tavrino.SER");
  EXPECT_EQ(serialPathFor("node"), "node.SER");
}

// A lock that another holder keeps past the wait: nothing is reserved and
// the file is as it was.
TEST(SerialFile, LockHeldPastTheWait) {
  ScratchDir dir;
  dir.write("tavrino.SER", "5C67FFFE\n");
  std::unique_ptr<File> holder;
  ASSERT_EQ(systemHost().openFile(dir.file("tavrino.SER"), OpenMode::kReadWrite, holder), kIoOk);
  ASSERT_EQ(holder->lockRange(0, 1), kIoOk);
  FaultHost host(systemHost());
  SerialReservation got;
  EXPECT_EQ(reserveSerialBlock(host, dir.file("tavrino.SER"), kFloor, 1, 3000, got),
            kIoLockViolation);
  EXPECT_EQ(host.sleptMilliseconds(), 3000u);
  EXPECT_EQ(got.count, 0u);
  EXPECT_EQ(dir.read("tavrino.SER"), "5C67FFFE\n");
}

// Two processes reserving at the same time: no serial is given twice.
TEST(SerialFile, ConcurrentReservationsNeverOverlap) {
  ScratchDir dir;
  constexpr int kBlocks = 500;
  const auto reserver = [&](int id) {
    return [&, id] {
      std::ofstream out(dir.file("blocks" + std::to_string(id)));
      for (int i = 0; i < kBlocks; ++i) {
        SerialReservation got;
        const auto count = static_cast<std::uint32_t>(1 + (i + id) % 7);
        if (reserveSerialBlock(systemHost(), dir.file("tavrino.SER"), kFloor, count, 10'000,
                               got) != kIoOk) {
          return 1;
        }
        out << got.first << ' ' << got.count << '\n';
      }
      return 0;
    };
  };
  const pid_t a = testing::runInChild(reserver(1));
  const pid_t b = testing::runInChild(reserver(2));
  ASSERT_EQ(testing::waitFor(a), 0);
  ASSERT_EQ(testing::waitFor(b), 0);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> blocks;
  for (int id : {1, 2}) {
    std::istringstream in(dir.read("blocks" + std::to_string(id)));
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    while (in >> first >> count) blocks.emplace_back(first, count);
  }
  ASSERT_EQ(blocks.size(), 2u * kBlocks);
  std::sort(blocks.begin(), blocks.end());
  EXPECT_EQ(blocks.front().first, kFloor);
  for (std::size_t i = 1; i < blocks.size(); ++i) {
    // Each block starts right after the one before: none met, none lost.
    EXPECT_EQ(blocks[i].first, blocks[i - 1].first + blocks[i - 1].second) << i;
  }
  EXPECT_EQ(dir.read("tavrino.SER"),
            hexOf32(static_cast<std::uint32_t>(blocks.back().first + blocks.back().second - 1))
                    .str() +
                "\n");
}

// A reservation killed before each of its calls in turn: a later one never
// gives a serial that one before it gave out, and the file stays readable.
TEST(SerialFile, KilledAtEveryCall) {
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "file exists" : "file is made");
    ScratchDir dir;
    const std::string path = dir.file("tavrino.SER");
    std::uint64_t givenUpTo = 0;  // the last serial given out so far
    if (existing) {
      SerialReservation got;
      ASSERT_EQ(reserveSerialBlock(systemHost(), path, kFloor, 5, kWait, got), kIoOk);
      givenUpTo = got.first + got.count - 1;
    }
    const int killed = testing::walkKills(
        [&](int nth) {
          if (!existing) std::remove(path.c_str());
          FaultHost host(systemHost());
          host.addFault(testing::killBeforeCall(nth));
          SerialReservation got;
          if (reserveSerialBlock(host, path, kFloor, 4, kWait, got) != kIoOk) return 1;
          std::ofstream(dir.file("given")) << got.first + got.count - 1;
          return 0;
        },
        [&](int, bool completed) {
          if (completed) givenUpTo = std::stoull(dir.read("given"));
          SerialReservation after;
          ASSERT_EQ(reserveSerialBlock(systemHost(), path, kFloor, 1, kWait, after), kIoOk);
          EXPECT_FALSE(after.unreadable);
          EXPECT_GT(after.first, givenUpTo);
          if (existing) givenUpTo = after.first;
        },
        [] { return ::testing::Test::HasFailure(); });
    EXPECT_GE(killed, 5);
  }
}

// The machine stops at each call of a reservation in turn and the power
// goes: what it gave out is never given again.
TEST(SerialFile, PowerLostAtEveryCall) {
  for (const testing::PowerLoss mode :
       {testing::PowerLoss::kDropUnflushed, testing::PowerLoss::kKeepSomeWrites,
        testing::PowerLoss::kTearWrite}) {
    for (const bool existing : {false, true}) {
      for (int nth = 1;; ++nth) {
        SCOPED_TRACE(::testing::Message() << "power lost at call " << nth << ", mode "
                                          << static_cast<int>(mode)
                                          << (existing ? ", file exists" : ", file is made"));
        ScratchDir dir;
        const std::string path = dir.file("tavrino.SER");
        testing::PowerLossHost power(systemHost());
        power.setSectorSize(1);  // the harshest: a write may tear between any two bytes
        std::uint64_t givenUpTo = 0;
        if (existing) {
          SerialReservation got;
          ASSERT_EQ(reserveSerialBlock(power, path, kFloor, 7, kWait, got), kIoOk);
          givenUpTo = got.first + got.count - 1;
        }
        FaultHost host(power);
        host.addFault({.op = testing::FaultOp::kAny, .pathPart = "", .nth = nth,
                       .persistent = true, .kind = testing::FaultKind::kIoError});
        SerialReservation got;
        const bool reserved = reserveSerialBlock(host, path, kFloor, 3, kWait, got) == kIoOk;
        const bool reached = host.callsSeen(0) >= nth;
        if (reserved) givenUpTo = got.first + got.count - 1;
        ASSERT_TRUE(power.losePower(mode, static_cast<std::uint32_t>(nth))) << power.lossReport();
        SerialReservation after;
        ASSERT_EQ(reserveSerialBlock(power, path, kFloor, 1, kWait, after), kIoOk);
        EXPECT_GT(after.first, givenUpTo) << power.lossReport();
        if (::testing::Test::HasFailure() || !reached) break;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Whole runs.

// The MSGID lines of every message file of a Fido directory of the node.
std::vector<std::string> msgidsIn(const NodeFixture& node, const std::string& dir) {
  std::vector<std::string> msgids;
  for (const std::string& name : node.dir().names(dir)) {
    const std::string text = node.file(dir + "/" + name);
    for (std::size_t at = text.find("\x01MSGID: "); at != std::string::npos;
         at = text.find("\x01MSGID: ", at + 1)) {
      msgids.push_back(text.substr(at + 8, text.find('\r', at) - at - 8));
    }
  }
  return msgids;
}

// Two runs, the second a second (or 45 seconds) after the first, of 40 and
// 45 messages (announcements, notices and one report of an unknown uplink):
// no MSGID twice, although the packed clock gives both runs one serial.
TEST(SerialRuns, RunsAfterEachOtherNeverShareAMsgid) {
  for (const int later : {1, 45}) {
    SCOPED_TRACE(::testing::Message() << "second run " << later << " s later");
    NodeFixture node;
    node.dir().makeDir("echo");
    node.dir().write("new.tpl", "New area %7 from %6\n");
    node.writeAreaFile(0, {});
    node.writeConfig(NodeFixture::baseConfig(
        "CHECKBADUPLINKS\n"
        "UPLINK 2:450/1\nECHONOTIFY\nFIDO\nPATH echo\nTEMPLATE new.tpl\nFROMADDR 2:450/10\n"
        "NETMAILNOTIFY\nENDUPLINK\n"));
    for (int i = 1; i <= 20; ++i) {
      node.writeBadEcho(std::to_string(i) + ".msg",
                        NodeFixture::badEchoText("FIRST" + std::to_string(i), "2:450/1"));
    }
    ASSERT_EQ(node.run(), 2) << node.console();
    ASSERT_EQ(msgidsIn(node, "echo").size() + msgidsIn(node, "net").size(), 40u);
    // One reservation: two serials for each area the journal planned, and
    // one for a report.
    const std::string afterFirst = node.file("tavrino.SER");
    EXPECT_EQ(afterFirst, hexOf32(kFloor + 40).str() + "\n");
    for (int i = 1; i <= 20; ++i) {
      std::remove(node.dir().file("bad/" + std::to_string(i) + ".msg").c_str());
    }
    for (int i = 1; i <= 22; ++i) {
      node.writeBadEcho(std::to_string(i) + ".msg",
                        NodeFixture::badEchoText("SECOND" + std::to_string(i), "2:450/1"));
    }
    node.writeBadEcho("99.msg", NodeFixture::badEchoText("STRAY.ECHO", "9:9/9"));
    LocalTime time = node.host().now();
    const int second = time.parts.second + later;
    time.parts.second = static_cast<std::uint16_t>(second % 60);
    time.parts.minute = static_cast<std::uint16_t>(time.parts.minute + second / 60);
    node.host().setTime(time);
    // A dry run between them reserves nothing.
    ASSERT_EQ(node.run({"--dry-run", "SCAN"}), 2);
    EXPECT_EQ(node.file("tavrino.SER"), afterFirst);
    ASSERT_EQ(node.run(), 2) << node.console();
    std::vector<std::string> all = msgidsIn(node, "echo");
    const std::vector<std::string> net = msgidsIn(node, "net");
    all.insert(all.end(), net.begin(), net.end());
    ASSERT_EQ(all.size(), 85u);
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 85u);
    // The second run went on after the first (the clock lies behind), in
    // one reservation too, whose spare serial carried the report.
    EXPECT_EQ(node.file("tavrino.SER"), hexOf32(kFloor + 85).str() + "\n");
  }
}

// A serial file that cannot be written ends the run before the first record
// of an area that is announced: nothing is posted without its serial on the
// disk, and the message names the file and the reason.
TEST(SerialRuns, SerialFileThatCannotBeWrittenEndsTheRunFirst) {
  for (const testing::FaultOp op : {testing::FaultOp::kOpen, testing::FaultOp::kSync}) {
    SCOPED_TRACE(op == testing::FaultOp::kOpen ? "open" : "flush");
    NodeFixture node;
    node.writeAreaFile(0, {{"OLD.ECHO"}});
    node.writeConfig(NodeFixture::baseConfig("UPLINK 2:450/1\nNETMAILNOTIFY\nENDUPLINK\n"));
    node.writeBadEcho("1.msg", NodeFixture::badEchoText("NEW.ECHO", "2:450/1"));
    const std::string before = node.file("areafile.ge");
    const testing::FaultKind kind = op == testing::FaultOp::kOpen
                                        ? testing::FaultKind::kAccessDenied
                                        : testing::FaultKind::kIoError;
    node.host().addFault({.op = op, .pathPart = "tavrino.SER", .nth = 1, .persistent = true,
                          .kind = kind});
    EXPECT_EQ(node.run(), 255);
    const std::string reason =
        op == testing::FaultOp::kOpen ? "Permission denied" : "Input/output error";
    EXPECT_TRUE(testing::contains(node.console(), "Could not write " +
                                                      node.dir().file("tavrino.SER") + "\n  " +
                                                      node.dir().file("tavrino.SER") + ": " +
                                                      reason + "\n"))
        << node.console();
    EXPECT_EQ(node.file("areafile.ge"), before);
    EXPECT_TRUE(node.dir().names("net").empty());
    EXPECT_FALSE(node.exists("tavrino.PND"));
  }
}

}  // namespace
}  // namespace tavrino
