// A Fido directory under kills and failures: each operation that writes (a
// save, a later save of the same process, a removal, marking a message
// received, a last-read mark) is killed before each of its calls in turn,
// in a child, and failed at each call in turn (EIO from then on, ENOSPC
// once, a short write once).  After every step the directory is read back
// and checked: no finding, no temporary file, every message that was there
// or acknowledged is there whole, and the operation and another save then
// succeed.  Nothing of this flushes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/host.h"
#include "msgbase/checking.h"
#include "msgbase/fido/fido_base.h"
#include "tests/msgbase/fido/fido_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/fault_host.h"
#include "tests/support/hex.h"
#include "tests/support/scratch_dir.h"

namespace tavrino {
namespace {

using testing::Fault;
using testing::FaultHost;
using testing::FaultKind;
using testing::FaultOp;
using testing::fromHex;
using testing::kKilledExitCode;
using testing::RawMessage;
using testing::rawMessageBytes;
using testing::runInChild;
using testing::ScratchDir;
using testing::waitFor;

constexpr int kNever = 1'000'000;
// No operation here makes more calls; a walk that gets this far is stuck.
constexpr int kMaxCalls = 200;
const LocalTime kNow{{2026, 3, 7, 10, 11, 12}, 0};

// What is in the directory before each step: two messages written by
// another program, and last-read marks 1 and 2.
const std::string kTwo = [] {
  RawMessage m;
  m.to = "All";
  m.subject = "Two";
  m.text = std::string("Second message\r") + '\0';
  return rawMessageBytes(m);
}();
const std::string kThree = [] {
  RawMessage m;
  m.to = "Sysop";
  m.subject = "Three";
  m.attributes = 0x0101;  // private, local
  m.text = std::string("Third message\r\x01INTL 2:5020/1 2:450/10\r") + '\0';
  return rawMessageBytes(m);
}();
const std::string kMarks = fromHex("01 00 02 00");
constexpr std::int32_t kMarkSlot = 4;  // past the end: the file grows
constexpr std::int32_t kMarkValue = 0x0909;

void fillDirectory(const ScratchDir& dir) {
  dir.write("2.msg", kTwo);
  dir.write("3.msg", kThree);
  dir.write("LastRead", kMarks);
}

// The message every save stores.
void composeMessage(FidoBase& base) {
  base.beginNewMessage();
  base.setSenderName("Tavrino");
  base.setRecipientName("All");
  base.setSubject("New area");
  base.setDateText("03-07-26");
  base.setTimeText("10:11");
  base.setLocalFlag(true);
  for (int line = 0; line < 40; ++line) base.appendLine("A line of the announcement text");
  base.setOriginAddress(NetAddress{2, 450, 10, 1});
  base.setDestinationAddress(NetAddress{2, 5020, 1, 0});
}

ResultCode saveOne(FidoBase& base) {
  composeMessage(base);
  return base.saveMessage();
}

// The bytes a save stores, from a save into a directory of its own.
std::string savedBytes() {
  ScratchDir dir;
  FaultHost host(systemHost());
  host.setTime(kNow);
  FidoBase base(host);
  base.setLocation(dir.path());
  if (saveOne(base) != 0) return {};
  return dir.read(std::to_string(base.getMessageNumber()) + ".msg");
}

enum class What { kSave, kRemove, kMarkReceived, kLastRead };

struct Operation {
  const char* name;
  What what;
  // Saves acknowledged before the operation itself (a later save of the
  // same process, which knows the directory already).
  int savesBefore = 0;
  // The file system makes no unnamed files: saves go through named ones.
  bool named = false;
};

const Operation kOperations[] = {
    {"first save of the process", What::kSave},
    {"later save of the process", What::kSave, 1},
    {"first save through a named file", What::kSave, 0, true},
    {"later save through a named file", What::kSave, 1, true},
    {"removal", What::kRemove},
    {"marking received", What::kMarkReceived},
    {"last-read mark", What::kLastRead},
};

// Where the file system makes no unnamed files.
void refuseUnnamedFiles(const Operation& op, FaultHost& host) {
  if (op.named) host.addFault(Fault{FaultOp::kCreateUnnamed, "", 1, true, FaultKind::kNotSupported});
}

// Runs the operation on a base of host in dir; arm is called right before
// it (after the saves that come first).  True when it reported success
// (the setters and last-read writes report nothing: true when they ran).
bool perform(const Operation& op, FaultHost& host, const ScratchDir& dir,
             const std::function<void()>& arm) {
  refuseUnnamedFiles(op, host);
  FidoBase base(host);
  base.setLocation(dir.path());
  for (int i = 0; i < op.savesBefore; ++i) {
    if (saveOne(base) != 0) return false;
  }
  // The fault of arm first (one fault fires per call, the first that
  // matches), the refusal of unnamed files after it.
  host.clearFaults();
  arm();
  refuseUnnamedFiles(op, host);
  switch (op.what) {
    case What::kSave:
      return saveOne(base) == 0;
    case What::kRemove:
      base.scanFrom(3);
      return base.getMessageNumber() == 3 && base.removeMessage() == 0;
    case What::kMarkReceived:
      base.scanFrom(3);
      base.loadHeader();
      base.setReceivedFlag(true);
      base.updateHeader();
      return true;
    case What::kLastRead:
      base.writeLastReadMark(kMarkSlot, kMarkValue);
      return true;
  }
  return false;
}

std::string marked(const std::string& message) {
  std::string bytes = message;
  bytes[186] = static_cast<char>(bytes[186] | 0x04);
  return bytes;
}

std::int32_t lastReadMark(const std::string& bytes, std::int32_t slot) {
  const std::size_t at = 2 * static_cast<std::size_t>(slot);
  if (bytes.size() < at + 2) return 0;
  return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}

class FidoCrash : public ::testing::TestWithParam<Operation> {
 protected:
  // The directory after a step: done tells that the operation reported
  // success; otherwise it may or may not have taken effect.  Then the
  // operation and another save succeed.
  void verify(const ScratchDir& dir, bool done) {
    const Operation& op = GetParam();
    InspectReport report;
    EXPECT_EQ(inspectBase(systemHost(), ShortText("F" + dir.path()), report),
              InspectOutcome::kClean);
    for (const InspectFinding& finding : report.findings) ADD_FAILURE() << finding.text;

    // A named temporary file of an interrupted save waits for the next
    // save through a named file, which removes it.
    int newMessages = 0;
    bool leftOver = false;
    for (const std::string& name : dir.names()) {
      if (name == "LastRead" || name == "2.msg" || name == "3.msg") continue;
      if (op.named && name.starts_with("tv") && name.size() == 8) {
        leftOver = true;
        continue;
      }
      ASSERT_TRUE(name.size() > 4 && name.ends_with(".msg") &&
                  name.find_first_not_of("0123456789") == name.size() - 4)
          << "left over: " << name;
      EXPECT_EQ(dir.read(name), saved_) << name << " is not the message whole";
      ++newMessages;
    }
    const int acknowledged = op.savesBefore + (op.what == What::kSave && done ? 1 : 0);
    EXPECT_GE(newMessages, acknowledged);
    EXPECT_LE(newMessages, op.savesBefore + (op.what == What::kSave ? 1 : 0));

    EXPECT_EQ(dir.read("2.msg"), kTwo);
    if (op.what == What::kRemove) {
      if (done) {
        EXPECT_FALSE(dir.exists("3.msg"));
      }
      if (dir.exists("3.msg")) {
        EXPECT_EQ(dir.read("3.msg"), kThree);
      }
    } else if (op.what == What::kMarkReceived) {
      const std::string now = dir.read("3.msg");
      EXPECT_TRUE(now == kThree || now == marked(kThree)) << testing::hexDump(now);
    } else {
      EXPECT_EQ(dir.read("3.msg"), kThree);
    }

    const std::string lastRead = dir.read("LastRead");
    EXPECT_EQ(lastRead.substr(0, 4), kMarks);
    if (op.what == What::kLastRead) {
      EXPECT_TRUE(lastRead.size() == 4 || lastRead.size() == 2 * kMarkSlot + 2) << lastRead.size();
      const std::int32_t mark = lastReadMark(lastRead, kMarkSlot);
      EXPECT_TRUE(mark == 0 || mark == kMarkValue) << mark;
    } else {
      EXPECT_EQ(lastRead, kMarks);
    }

    // Once more, undisturbed (a save: the next save), and another save.
    FaultHost host(systemHost());
    host.setTime(kNow);
    Operation again = op;
    again.savesBefore = 0;
    if (op.what != What::kSave && (op.what != What::kRemove || dir.exists("3.msg"))) {
      EXPECT_TRUE(perform(again, host, dir, [] {}));
    }
    if (op.what == What::kRemove) {
      EXPECT_FALSE(dir.exists("3.msg"));
    }
    refuseUnnamedFiles(op, host);
    FidoBase base(host);
    base.setLocation(dir.path());
    ASSERT_EQ(saveOne(base), 0);
    EXPECT_EQ(dir.read(std::to_string(base.getMessageNumber()) + ".msg"), saved_);
    EXPECT_EQ(base.repairs().size(), leftOver ? 1u : 0u);
    if (leftOver) ++leftOvers_;
    for (const std::string& name : dir.names()) {
      EXPECT_FALSE(name.starts_with("tv")) << "left over: " << name;
    }
    if (op.what == What::kMarkReceived) {
      EXPECT_EQ(dir.read("3.msg"), marked(kThree));
    }
    if (op.what == What::kLastRead) {
      EXPECT_EQ(base.readLastReadMark(kMarkSlot), kMarkValue);
      EXPECT_EQ(base.readLastReadMark(1), 2);
    }
    report = InspectReport{};
    EXPECT_EQ(inspectBase(systemHost(), ShortText("F" + dir.path()), report),
              InspectOutcome::kClean);
  }

  const std::string saved_ = savedBytes();
  // Steps after which a named temporary file was left for the next save.
  int leftOvers_ = 0;
};

// Killed before each of its calls in turn (counting every call of the
// host), until a child completes the operation.
TEST_P(FidoCrash, KilledBeforeEachCall) {
  ASSERT_FALSE(saved_.empty());
  int nth = 1;
  for (; nth <= kMaxCalls; ++nth) {
    SCOPED_TRACE("killed before call " + std::to_string(nth));
    ScratchDir dir;
    fillDirectory(dir);
    const int exit = waitFor(runInChild([&] {
      FaultHost host(systemHost());
      host.setTime(kNow);
      return perform(GetParam(), host, dir, [&] {
        host.addFault(Fault{FaultOp::kAny, "", nth, false, FaultKind::kKill});
      }) ? 0 : 1;
    }));
    ASSERT_TRUE(exit == kKilledExitCode || exit == 0) << "exit " << exit;
    verify(dir, exit == 0);
    if (::testing::Test::HasFatalFailure() || exit == 0) break;
  }
  EXPECT_GE(nth, 2) << "the operation makes calls";
  EXPECT_LE(nth, kMaxCalls);
  if (GetParam().named) {
    EXPECT_GT(leftOvers_, 0) << "a kill before the rename leaves the file";
  }
}

// Failed at each of its calls in turn, in three ways, until the failure no
// longer reaches it.
TEST_P(FidoCrash, FailedAtEachCall) {
  ASSERT_FALSE(saved_.empty());
  struct Way {
    const char* name;
    FaultKind kind;
    bool persistent;
  };
  const Way ways[] = {
      {"EIO from then on", FaultKind::kIoError, true},
      {"ENOSPC once", FaultKind::kNoSpace, false},
      {"a short write once", FaultKind::kShortWrite, false},
  };
  for (const Way& way : ways) {
    int nth = 1;
    for (; nth <= kMaxCalls; ++nth) {
      SCOPED_TRACE(std::string(way.name) + " at call " + std::to_string(nth));
      ScratchDir dir;
      fillDirectory(dir);
      FaultHost host(systemHost());
      host.setTime(kNow);
      const bool done = perform(GetParam(), host, dir, [&] {
        host.addFault(Fault{FaultOp::kAny, "", nth, way.persistent, way.kind});
      });
      const bool reached = host.callsSeen(0) >= nth;
      host.clearFaults();
      verify(dir, done);
      if (::testing::Test::HasFatalFailure() || !reached) break;
    }
    EXPECT_GE(nth, 2);
    EXPECT_LE(nth, kMaxCalls);
  }
}

// None of these operations flushes anything: durability is the caller's
// sync point.
TEST_P(FidoCrash, NothingIsFlushed) {
  ScratchDir dir;
  fillDirectory(dir);
  FaultHost host(systemHost());
  host.setTime(kNow);
  host.addFault(Fault{FaultOp::kSync, "", kNever});  // counts
  refuseUnnamedFiles(GetParam(), host);
  {
    FidoBase first(host);
    first.setLocation(dir.path());
    ASSERT_EQ(saveOne(first), 0);
  }
  EXPECT_EQ(host.callsSeen(0), 0);
  ASSERT_TRUE(perform(GetParam(), host, dir,
                      [&] { host.addFault(Fault{FaultOp::kSync, "", kNever}); }));
  EXPECT_EQ(host.callsSeen(0), 0);

  FidoBase base(host);
  base.setLocation(dir.path());
  EXPECT_EQ(base.flushBase(), 0);
  EXPECT_EQ(host.callsSeen(0), 1) << "one sync point when the caller asks";
}

INSTANTIATE_TEST_SUITE_P(Operations, FidoCrash, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<Operation>& param) {
                           std::string name = param.param.name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace tavrino
