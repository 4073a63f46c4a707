// A JAM base whose writer is killed before each call of a save or a removal
// in turn, or sees each call fail in turn, and whose writer is killed at
// random: after every one the base opens with the real host, checks clean,
// counts what it holds and takes the next message.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/checking.h"
#include "msgbase/factory.h"
#include "msgbase/jam/jam_base.h"
#include "tests/msgbase/jam/jam_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/fault_walks.h"
#include "tests/support/killed_writer.h"

namespace tavrino::testing {
namespace {

// What a base holds, seen through the real host after its opening.
struct Held {
  std::int32_t count = 0;
  // The subjects of the messages a number scan stops on that are not
  // deleted (those with a recipient), and whether message 2 (saved without
  // one) is still there.
  std::vector<std::string> subjects;
  bool second = false;
  std::vector<std::string> repairs;
};

// The subjects the fixture's base starts with: message 1 to All, message 2
// to nobody, message 3 removed (so that a count one ahead is no more than
// the records: only the files show it).
const std::vector<std::string> kStored = {"First"};

ResultCode saveNumbered(JamBase& base, const std::string& subject, const char* to = "All") {
  base.beginNewMessage();
  base.setSenderName("Tester");
  base.setRecipientName(to);
  base.setSubject(ShortText(subject));
  base.appendLine(ShortText("Text of " + subject));
  return base.saveMessage();
}

class JamCrashTest : public JamFixture {
 protected:
  JamCrashTest() {
    auto base = createAndOpen("BASE");
    EXPECT_EQ(saveNumbered(*base, "First"), 0);
    EXPECT_EQ(saveNumbered(*base, "Second", ""), 0);
    EXPECT_EQ(saveNumbered(*base, "Gone"), 0);
    base->setScanPosition(3);
    base->loadHeader();
    EXPECT_EQ(base->removeMessage(), 0);
    base->updateHeader();
    EXPECT_EQ(base->countMessages(), 2);
    EXPECT_EQ(base->closeBase(), 0);
    for (const char* ext : kExtensions) stored_[ext] = readFile(std::string("BASE") + ext);
  }

  static constexpr const char* kExtensions[] = {".jhr", ".jdt", ".jdx", ".jlr"};

  void restore() const {
    for (const auto& [ext, bytes] : stored_) dir_.write("BASE" + ext, bytes);
  }

  // Opens the base with the real host, checks it and reads what it holds.
  Held held() {
    Held h;
    JamBase base(systemHost());
    base.setLocation(ShortText(pathOf("BASE")));
    EXPECT_EQ(base.openBase(), 0);
    h.repairs = base.repairs();
    InspectReport report;
    EXPECT_EQ(inspectBase(systemHost(), ShortText("J" + pathOf("BASE")), report),
              InspectOutcome::kClean);
    for (const InspectFinding& f : report.findings) ADD_FAILURE() << f.file << ": " << f.text;
    h.count = base.countMessages();
    // A removal cut short between its two marks leaves the header's: the
    // scan stops on the message, which reads as deleted.
    for (base.scanFrom(1); base.scanFound(); base.scanForward()) {
      base.loadHeader();
      EXPECT_EQ(base.lastError(), 0);
      if (!base.isMessageDeleted()) h.subjects.push_back(base.getSubject().str());
    }
    base.setScanPosition(2);
    base.loadHeader();
    h.second = base.getSubject() == ShortText("Second") && !base.isMessageDeleted();
    const std::int64_t active = figure(report, "active messages");
    EXPECT_EQ(h.count, active) << "the count is what the index holds";
    EXPECT_EQ(static_cast<std::int64_t>(h.subjects.size()) + (h.second ? 1 : 0), active);
    EXPECT_EQ(base.closeBase(), 0);
    return h;
  }

  static std::int64_t figure(const InspectReport& report, const std::string& name) {
    for (const InspectFigure& f : report.figures) {
      if (f.name == name) return f.value;
    }
    ADD_FAILURE() << "no figure " << name;
    return -1;
  }

  // After an interrupted or failed operation: the base is whole, holds
  // what must be there, and takes one more message, counted.
  void expectWholeAndWritable(const std::vector<std::string>& required,
                              const std::vector<std::string>& allowed, bool secondRequired,
                              bool secondAllowed) {
    const Held before = held();
    for (const std::string& s : required) {
      EXPECT_NE(std::find(before.subjects.begin(), before.subjects.end(), s),
                before.subjects.end())
          << s << " is missing";
    }
    for (const std::string& s : before.subjects) {
      EXPECT_TRUE(std::find(required.begin(), required.end(), s) != required.end() ||
                  std::find(allowed.begin(), allowed.end(), s) != allowed.end())
          << s << " should not be there";
    }
    if (secondRequired) {
      EXPECT_TRUE(before.second) << "message 2 is missing";
    }
    if (!secondAllowed) {
      EXPECT_FALSE(before.second) << "message 2 should be removed";
    }
    {
      JamBase base(systemHost());
      base.setLocation(ShortText(pathOf("BASE")));
      ASSERT_EQ(base.openBase(), 0);
      ASSERT_EQ(saveNumbered(base, "Later"), 0);
      ASSERT_EQ(base.closeBase(), 0);
    }
    const Held after = held();
    EXPECT_EQ(after.count, before.count + 1);
    EXPECT_TRUE(after.repairs.empty()) << after.repairs.front();
  }

  std::map<std::string, std::string> stored_;
};

// What an interrupted save or removal leaves, as the files show it, and what
// the next opening makes of it: the count from what the index holds, the
// leftover of a save cut off, one note per repair; and what it leaves as it
// is.
TEST_F(JamCrashTest, OpeningRepairsWhatAnInterruptedOperationLeft) {
  const std::string jhr = stored_[".jhr"];
  const std::string jdx = stored_[".jdx"];
  // The header and index record a third save writes.
  std::string third;
  std::string thirdRecord;
  {
    auto base = openExisting("BASE");
    ASSERT_EQ(saveNumbered(*base, "Third"), 0);
    third = readFile("BASE.jhr").substr(jhr.size());
    thirdRecord = readFile("BASE.jdx").substr(jdx.size());
    restore();
  }
  const auto withCount = [](std::string bytes, std::uint32_t count) {
    for (int i = 0; i < 4; ++i) bytes[12 + i] = static_cast<char>(count >> (8 * i));
    return bytes;
  };
  // The header at offset with the deleted attribute.
  const auto deleted = [](std::string bytes, std::size_t offset) {
    bytes[offset + 55] = static_cast<char>(bytes[offset + 55] | 0x80);
    return bytes;
  };
  const std::string cut = "BASE.jhr: " + std::to_string(third.size()) +
                          " bytes after the last message header cut off (left by an "
                          "interrupted save)";
  const struct {
    const char* name;
    std::string jhr, jdx;
    std::vector<std::string> repairs;
    std::int32_t count;
    std::size_t jhrAfter;
  } cases[] = {
      {"as stored", jhr, jdx, {}, 2, jhr.size()},
      {"a save killed before its counts", jhr + third, jdx, {cut}, 2, jhr.size()},
      {"a save killed after its counts", withCount(jhr, 3) + third, jdx,
       {"BASE.jhr: active count 3 set to 2, the messages the index holds", cut}, 2, jhr.size()},
      {"part of a header written", jhr + third.substr(0, 40), jdx,
       {"BASE.jhr: 40 bytes after the last message header cut off (left by an interrupted "
        "save)"},
       2, jhr.size()},
      {"a torn index record", jhr + third, jdx + thirdRecord.substr(0, 5),
       {"BASE.jdx: a torn index record of 5 bytes at the end cut off", cut}, 2, jhr.size()},
      {"a removal killed after both marks", withCount(deleted(jhr, 1024), kJamCountBeingChanged),
       fromHex("FFFFFFFF") + jdx.substr(4),
       {"BASE.jhr: active count 2147483647 set to 1, the messages the index holds"}, 1,
       jhr.size()},
      {"an index-only removal killed after its record", withCount(jhr, kJamCountBeingChanged),
       fromHex("FFFFFFFF") + jdx.substr(4),
       {"BASE.jhr: active count 2147483647 set to 1, the messages the index holds"}, 1,
       jhr.size()},
      {"a removal killed after its header", withCount(deleted(jhr, 1024), kJamCountBeingChanged),
       jdx, {"BASE.jhr: active count 2147483647 set to 1, the messages the index holds"}, 1,
       jhr.size()},
      {"a removal killed before it", withCount(jhr, kJamCountBeingChanged), jdx,
       {"BASE.jhr: active count 2147483647 set to 2, the messages the index holds"}, 2,
       jhr.size()},
      // Another program's removal of the last message, its record without
      // a header offset: its header is no save's leftover and stays.
      {"the last message removed by another program", withCount(jhr + third, 2),
       jdx + fromHex("FFFFFFFF FFFFFFFF"), {}, 2, jhr.size() + third.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.write("BASE.jhr", c.jhr);
    dir_.write("BASE.jdx", c.jdx);
    JamBase base(systemHost());
    base.setLocation(ShortText(pathOf("BASE")));
    ASSERT_EQ(base.openBase(), 0);
    EXPECT_EQ(base.repairs(), c.repairs);
    EXPECT_EQ(base.countMessages(), c.count);
    EXPECT_EQ(readFile("BASE.jhr").size(), c.jhrAfter);
    EXPECT_EQ(readFile("BASE.jdx").size() % 8, 0u);
    if (c.repairs.empty()) {
      EXPECT_EQ(readFile("BASE.jhr"), c.jhr) << "nothing written";
    }
    InspectReport report;
    EXPECT_EQ(inspectBase(systemHost(), ShortText("J" + pathOf("BASE")), report),
              InspectOutcome::kClean);
    for (const InspectFinding& f : report.findings) ADD_FAILURE() << f.file << ": " << f.text;
    ASSERT_EQ(base.closeBase(), 0);
  }
}

// The repair itself killed before each of its calls: the next opening
// finishes it.
TEST_F(JamCrashTest, ARepairCutShortIsFinishedByTheNextOpening) {
  const std::string jhr = stored_[".jhr"];
  const std::string jdx = stored_[".jdx"];
  std::string third;
  {
    auto base = openExisting("BASE");
    ASSERT_EQ(saveNumbered(*base, "Third"), 0);
    third = readFile("BASE.jhr").substr(jhr.size());
  }
  // Message 1 removed, so that a count one ahead is no more than the
  // records, and a save killed after its counts.
  const std::string removed = fromHex("FFFFFFFF") + jdx.substr(4);
  std::string counted = jhr;
  counted[12] = '\x02';
  for (const std::string& left : {counted + third + "", counted + third.substr(0, 30)}) {
    const int killed = walkKills(
        [&](int nth) {
          dir_.write("BASE.jhr", left);
          dir_.write("BASE.jdx", removed + "\x01\x02\x03");
          FaultHost host(systemHost());
          host.addFault(killBeforeCall(nth));
          JamBase base(host);
          base.setLocation(ShortText(pathOf("BASE")));
          return base.openBase() == 0 && !base.repairs().empty() ? 0 : 1;
        },
        [&](int nth, bool) {
          SCOPED_TRACE("killed before call " + std::to_string(nth));
          const Held h = held();
          EXPECT_EQ(h.count, 1);
          EXPECT_EQ(readFile("BASE.jhr").size(), jhr.size());
          EXPECT_EQ(readFile("BASE.jdx"), removed);
        },
        [&] { return HasFailure(); });
    EXPECT_GE(killed, 5);
  }
}

// A last-read record appended in part (a short write) is taken back: the
// last-read file holds whole records, and the next mark goes in whole.
TEST_F(JamCrashTest, ALastReadRecordWrittenInPartIsTakenBack) {
  auto base = openExisting("BASE");
  base->writeLastReadMark(1, 1);
  host_.addFault({FaultOp::kWrite, ".jlr", 1, false, FaultKind::kShortWrite});
  base->writeLastReadMark(2, 1);
  EXPECT_EQ(base->lastError(), kIoDiskFull);
  host_.clearFaults();
  EXPECT_EQ(readFile("BASE.jlr").size(), 16u);
  held();
  base->writeLastReadMark(2, 1);
  EXPECT_EQ(base->readLastReadMark(2), 1);
  EXPECT_EQ(readFile("BASE.jlr").size(), 32u);
}

// The operations that are interrupted, each on a fresh handle of the base
// as the area manager opens one; the second handle of a run comes with the
// files a first one left in the cache.
enum class Operation { kSave, kSaveCached, kRemoveIndexed, kRemoveUnaddressed };

const char* nameOf(Operation op) {
  switch (op) {
    case Operation::kSave: return "save";
    case Operation::kSaveCached: return "save through kept files";
    case Operation::kRemoveIndexed: return "removal through the index";
    case Operation::kRemoveUnaddressed: return "removal of a message without recipient";
  }
  return "";
}

// What an operation did: its result (0 when it was carried out) and
// whether the fault armed before it was reached.
struct Outcome {
  ResultCode result = 0;
  bool reached = false;
};

// Runs the operation on host with fault armed right before it.
Outcome runOperation(Operation op, FaultHost& host, const std::string& path, const Fault& fault) {
  OpenFileCache cache;
  if (op == Operation::kSaveCached) {
    JamBase first(host);
    first.setLocation(ShortText(path));
    if (first.openBase() != 0 || first.closeBase() != 0) return {1000, false};
  }
  JamBase base(host);
  base.setLocation(ShortText(path));
  if (base.openBase() != 0) return {1001, false};
  if (op == Operation::kRemoveIndexed || op == Operation::kRemoveUnaddressed) {
    base.setScanPosition(op == Operation::kRemoveIndexed ? 1 : 2);
    base.loadHeader();
  }
  host.addFault(fault);
  Outcome outcome;
  outcome.result = op == Operation::kSave || op == Operation::kSaveCached
                       ? saveNumbered(base, "Third")
                       : base.removeMessage();
  outcome.reached = host.callsSeen(0) >= fault.nth;
  host.clearFaults();
  (void)base.closeBase();
  return outcome;
}

class JamInterruptedTest : public JamCrashTest,
                           public ::testing::WithParamInterface<Operation> {
 protected:
  // What must and may be there after the operation: done, not done, or
  // either (mayBeDone).
  void expectAfterOperation(bool done, bool mayBeDone) {
    const std::vector<std::string> none;
    switch (GetParam()) {
      case Operation::kSave:
      case Operation::kSaveCached:
        expectWholeAndWritable(done ? std::vector<std::string>{"First", "Third"} : kStored,
                               mayBeDone ? std::vector<std::string>{"Third"} : none, true, true);
        break;
      case Operation::kRemoveIndexed:
        expectWholeAndWritable(done || mayBeDone ? none : kStored, mayBeDone ? kStored : none,
                               true, true);
        break;
      case Operation::kRemoveUnaddressed:
        expectWholeAndWritable(kStored, none, !done && !mayBeDone, !done);
        break;
    }
  }
};

// Killed before each of its calls in turn, until one run completes.  Not
// reported as done, the operation may or may not have been.
TEST_P(JamInterruptedTest, KilledBeforeEachCall) {
  const int killed = walkKills(
      [&](int nth) {
        restore();
        FaultHost host(systemHost());
        return runOperation(GetParam(), host, pathOf("BASE"), killBeforeCall(nth)).result == 0
                   ? 0
                   : 1;
      },
      [&](int nth, bool completed) {
        SCOPED_TRACE("killed before call " + std::to_string(nth));
        expectAfterOperation(completed, !completed);
      },
      [&] { return HasFailure(); });
  EXPECT_GE(killed, 5) << "the operation makes its calls";
}

// Each call failed in turn.  A failed operation is not done, except a
// removal whose index record could not be put back under EIO (the message
// is gone, the count right all the same).
TEST_P(JamInterruptedTest, EachCallFailed) {
  const bool removal =
      GetParam() == Operation::kRemoveIndexed || GetParam() == Operation::kRemoveUnaddressed;
  for (const FailureKind& k : kFailureKinds) {
    const int failed = walkFailures(
        [&](int nth) {
          SCOPED_TRACE(std::string(k.name) + ", call " + std::to_string(nth));
          restore();
          FaultHost host(systemHost());
          const Outcome outcome = runOperation(GetParam(), host, pathOf("BASE"), failAtCall(k, nth));
          expectAfterOperation(outcome.result == 0, outcome.result != 0 && removal && k.persistent);
          return FailureStep{outcome.reached, outcome.result != 0};
        },
        [&] { return HasFailure(); });
    if (HasFailure()) return;
    EXPECT_GE(failed, 3) << k.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, JamInterruptedTest,
                         ::testing::Values(Operation::kSave, Operation::kSaveCached,
                                           Operation::kRemoveIndexed,
                                           Operation::kRemoveUnaddressed),
                         [](const ::testing::TestParamInfo<Operation>& param) {
                           return testNameFrom(nameOf(param.param));
                         });

// A base created, opened and written by a handle killed before each call
// in turn: what it leaves is completed by the next creation, opens, checks
// clean and takes messages.
TEST(JamKilledCreation, KilledBeforeEachCallOfCreationTheBaseIsCompletedNextTime) {
  ScratchDir dir;
  int run = 0;
  std::string path = dir.file("sub0/NEW");
  walkKills(
      [&](int nth) {
        FaultHost host(systemHost());
        host.addFault(killBeforeCall(nth));
        JamBase base(host);
        base.setLocation(ShortText(path));
        if (base.createBase(0, 0) != 0 || base.openBase() != 0) return 1;
        return saveNumbered(base, "First") == 0 && base.closeBase() == 0 ? 0 : 2;
      },
      [&](int nth, bool completed) {
        SCOPED_TRACE("killed before call " + std::to_string(nth));
        JamBase base(systemHost());
        base.setLocation(ShortText(path));
        if (!base.baseExists()) {
          ASSERT_EQ(base.createBase(0, 0), 0);
        }
        ASSERT_EQ(base.openBase(), 0);
        ASSERT_EQ(saveNumbered(base, "Second"), 0);
        InspectReport report;
        EXPECT_EQ(inspectBase(systemHost(), ShortText("J" + path), report), InspectOutcome::kClean);
        for (const InspectFinding& f : report.findings) ADD_FAILURE() << f.file << ": " << f.text;
        EXPECT_EQ(base.countMessages(), completed ? 2 : base.getHighestNumber());
        // The next run creates a base of its own.
        path = dir.file("sub" + std::to_string(++run) + "/NEW");
      },
      [&] { return ::testing::Test::HasFailure(); });
}

// Killed at random while it saves, removes and marks messages received,
// one handle after another as the area manager opens them (the files kept
// in a cache): the count is exact and the base clean at the end.
TEST(JamKilledMixedWriter, KilledSavesAndRemovalsLeaveAnExactCount) {
  ScratchDir dir;
  const std::string path = dir.file("MIXED");
  {
    JamBase base(systemHost());
    base.setLocation(ShortText(path));
    ASSERT_EQ(base.createBase(0, 0), 0);
  }
  std::unique_ptr<OpenFileCache> cache;
  const int acknowledged = killWriterRepeatedly(100, 7, [&](int i) {
    if (!cache) cache = std::make_unique<OpenFileCache>();
    JamBase base(systemHost());
    base.setLocation(ShortText(path));
    if (base.openBase() != 0) return false;
    bool ok = true;
    if (i % 5 == 4) {
      // The newest message still there goes, its header marked deleted.
      base.scanFrom(base.getHighestNumber());
      if (!base.scanFound()) base.scanBackward();
      if (base.scanFound()) {
        base.loadHeader();
        ok = base.removeMessage() == 0;
        base.updateHeader();
      }
    } else {
      ok = saveNumbered(base, "Message " + std::to_string(i), i % 7 == 3 ? "" : "All") == 0;
    }
    return base.closeBase() == 0 && ok;
  });
  ASSERT_GE(acknowledged, 0) << "a writer failed on its own";

  JamBase base(systemHost());
  base.setLocation(ShortText(path));
  ASSERT_EQ(base.openBase(), 0);
  InspectReport report;
  EXPECT_EQ(inspectBase(systemHost(), ShortText("J" + path), report), InspectOutcome::kClean);
  for (const InspectFinding& f : report.findings) ADD_FAILURE() << f.file << ": " << f.text;
  std::int64_t active = -1;
  for (const InspectFigure& f : report.figures) {
    if (f.name == "active messages") active = f.value;
  }
  EXPECT_EQ(base.countMessages(), active);
  EXPECT_GT(active, 0);
}

}  // namespace
}  // namespace tavrino::testing
