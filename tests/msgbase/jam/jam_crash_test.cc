// A JAM base whose writer is killed before each call of a save or a removal
// in turn, or sees each call fail in turn, and whose writer is killed at
// random: after every one the base opens with the real host, checks clean,
// counts what it holds and takes the next message.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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
#include "tests/support/killed_writer.h"

namespace tavrino::testing {
namespace {

// What a base holds, seen through the real host after its opening.
struct Held {
  std::int32_t count = 0;
  // The subjects of the messages a number scan stops on (those with a
  // recipient), and whether message 2 (saved without one) is still there.
  std::vector<std::string> subjects;
  bool second = false;
  std::vector<std::string> repairs;
};

// The subjects the fixture's base starts with: message 1 to All, message 2
// to nobody.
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
    for (base.scanFrom(1); base.scanFound(); base.scanForward()) {
      base.loadHeader();
      EXPECT_EQ(base.lastError(), 0);
      h.subjects.push_back(base.getSubject().str());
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
    if (secondRequired) EXPECT_TRUE(before.second) << "message 2 is missing";
    if (!secondAllowed) EXPECT_FALSE(before.second) << "message 2 should be removed";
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

// Killed before each of its calls in turn, until one run completes.
TEST_P(JamInterruptedTest, KilledBeforeEachCall) {
  int killed = 0;
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE("killed before call " + std::to_string(nth));
    restore();
    const pid_t child = runInChild([&] {
      FaultHost host(systemHost());
      const Outcome outcome = runOperation(
          GetParam(), host, pathOf("BASE"),
          Fault{.op = FaultOp::kAny, .pathPart = "", .nth = nth, .kind = FaultKind::kKill});
      return outcome.result == 0 ? 0 : 1;
    });
    const int status = waitFor(child);
    if (status == 0) {
      expectAfterOperation(true, false);
      break;
    }
    ASSERT_EQ(status, kKilledExitCode);
    ++killed;
    // Not reported as done: it may or may not have been.
    expectAfterOperation(false, true);
    if (HasFailure()) break;
  }
  EXPECT_GE(killed, 5) << "the operation makes its calls";
}

// Each call failed in turn: EIO from then on, no space once, a short write
// once.  A failed operation is not done, except a removal whose index
// record could not be put back under EIO (the message is gone, the count
// right all the same).
TEST_P(JamInterruptedTest, EachCallFailed) {
  const struct {
    const char* name;
    FaultKind kind;
    bool persistent;
  } kinds[] = {{"EIO from then on", FaultKind::kIoError, true},
               {"no space once", FaultKind::kNoSpace, false},
               {"short write once", FaultKind::kShortWrite, false}};
  for (const auto& k : kinds) {
    int failed = 0;
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(k.name) + ", call " + std::to_string(nth));
      restore();
      FaultHost host(systemHost());
      const Outcome outcome = runOperation(
          GetParam(), host, pathOf("BASE"),
          Fault{.op = FaultOp::kAny, .pathPart = "", .nth = nth, .persistent = k.persistent,
                .kind = k.kind});
      if (outcome.result != 0) ++failed;
      const bool removal = GetParam() == Operation::kRemoveIndexed ||
                           GetParam() == Operation::kRemoveUnaddressed;
      expectAfterOperation(outcome.result == 0, outcome.result != 0 && removal && k.persistent);
      if (!outcome.reached || HasFailure()) break;
    }
    if (HasFailure()) return;
    EXPECT_GE(failed, 3) << k.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, JamInterruptedTest,
                         ::testing::Values(Operation::kSave, Operation::kSaveCached,
                                           Operation::kRemoveIndexed,
                                           Operation::kRemoveUnaddressed),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                           std::string name = nameOf(info.param);
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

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
