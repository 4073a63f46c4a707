// An Ezycom area whose writer is killed before each call of a save or a
// removal in turn, or sees each call fail in turn, and whose writer is
// killed at random: after every one the area opens with the real host,
// checks clean, counts its messages in MSGCOUNT.BBS and takes the next
// message.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/checking.h"
#include "msgbase/ezycom/ezycom_base.h"
#include "tests/msgbase/ezycom/ezycom_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/fault_walks.h"
#include "tests/support/killed_writer.h"

namespace tavrino::testing {
namespace {

constexpr int kArea = 7;

enum class Operation { kFirstSave, kSecondSave, kRemoval };

const char* nameOf(Operation op) {
  switch (op) {
    case Operation::kFirstSave: return "first save of a handle";
    case Operation::kSecondSave: return "second save of a handle";
    case Operation::kRemoval: return "removal";
  }
  return "";
}

struct Outcome {
  ResultCode result = 0;
  bool reached = false;
};

// What the area holds, seen through the real host after its opening.
struct Held {
  std::vector<std::string> texts;
  std::vector<bool> deleted;
  std::vector<std::string> repairs;
};

class EzycomCrashTest : public EzycomFixture, public ::testing::WithParamInterface<Operation> {
 protected:
  EzycomCrashTest() {
    // Nothing waits for export yet: the export byte of the area is 0, and
    // a save that exports must set it before its header is there.
    auto base = openArea(kArea);
    EXPECT_EQ(save(*base, {.text = "First\r", .exportPending = false}), 0);
    EXPECT_EQ(save(*base, {.text = "Second\r", .exportPending = false}), 0);
    EXPECT_EQ(base->closeBase(), 0);
    stored_ = snapshot();
  }

  void restore() const { EzycomFixture::restore(stored_); }

  Outcome run(FaultHost& host, const Fault& fault) {
    auto base = makeBase(kArea, &host);
    if (base->openBase() != 0) return {1001, false};
    if (GetParam() == Operation::kSecondSave &&
        save(*base, {.text = "Third\r", .exportPending = false}) != 0) {
      return {1002, false};
    }
    if (GetParam() == Operation::kRemoval) {
      base->scanFrom(1);
      base->loadHeader();
    }
    host.addFault(fault);
    Outcome outcome;
    outcome.result = GetParam() == Operation::kRemoval ? base->removeMessage()
                                                       : save(*base, {.text = "Last\r"});
    outcome.reached = host.callsSeen(0) >= fault.nth;
    host.clearFaults();
    (void)base->closeBase();
    return outcome;
  }

  Held held() {
    Held h;
    EzycomBase base(systemHost());
    base.setLocation(ShortText(location(kArea)));
    EXPECT_EQ(base.openBase(), 0);
    h.repairs = base.repairs();
    InspectReport report;
    EXPECT_EQ(inspectBase(systemHost(), ShortText("E" + location(kArea)), report),
              InspectOutcome::kClean);
    for (const InspectFinding& f : report.findings) ADD_FAILURE() << f.file << ": " << f.text;
    for (base.scanFrom(1); base.scanFound(); base.scanForward()) {
      base.loadHeader();
      base.restartText();
      h.texts.push_back(base.nextTextLine(79).str());
      h.deleted.push_back(base.isMessageDeleted());
    }
    EXPECT_EQ(base.countMessages(), static_cast<std::int32_t>(h.texts.size()));
    const std::string count = dir_.read("MSGCOUNT.BBS");
    EXPECT_EQ(static_cast<std::uint8_t>(count[2 * (kArea - 1)]), h.texts.size())
        << "the count word counts the messages";
    EXPECT_EQ(base.closeBase(), 0);
    return h;
  }

  // After the operation, done, not done or either (mayBeDone).
  void expectAfter(bool done, bool mayBeDone) {
    const Held before = held();
    std::vector<std::string> required = {"First", "Second"};
    if (GetParam() == Operation::kSecondSave) required.push_back("Third");
    std::vector<std::string> texts = before.texts;
    if (GetParam() != Operation::kRemoval) {
      const bool last = texts.size() > required.size();
      if (last) {
        EXPECT_EQ(texts.back(), "Last");
        texts.pop_back();
      }
      EXPECT_TRUE(last == done || mayBeDone) << (last ? "a failed save is there" : "lost");
    } else {
      ASSERT_EQ(before.deleted.size(), 2u);
      EXPECT_TRUE(before.deleted[0] == done || mayBeDone);
      EXPECT_FALSE(before.deleted[1]);
    }
    EXPECT_EQ(texts, required);
    {
      EzycomBase real(systemHost());
      real.setLocation(ShortText(location(kArea)));
      ASSERT_EQ(real.openBase(), 0);
      ASSERT_EQ(save(real, {.text = "Later\r"}), 0);
      ASSERT_EQ(real.closeBase(), 0);
    }
    const Held after = held();
    EXPECT_EQ(after.texts.size(), before.texts.size() + 1);
    EXPECT_TRUE(after.repairs.empty()) << after.repairs.front();
  }

  std::map<std::string, std::string> stored_;
};

TEST_P(EzycomCrashTest, KilledBeforeEachCall) {
  const int killed = walkKills(
      [&](int nth) {
        restore();
        FaultHost host(systemHost());
        return run(host, killBeforeCall(nth)).result == 0 ? 0 : 1;
      },
      [&](int nth, bool completed) {
        SCOPED_TRACE("killed before call " + std::to_string(nth));
        expectAfter(completed, !completed);
      },
      [&] { return HasFailure(); });
  EXPECT_GE(killed, GetParam() == Operation::kRemoval ? 1 : 5);
}

// A failed save is not there, unless EIO kept it from being taken back
// (then it is counted).
TEST_P(EzycomCrashTest, EachCallFailed) {
  for (const FailureKind& k : kFailureKinds) {
    const int failed = walkFailures(
        [&](int nth) {
          SCOPED_TRACE(std::string(k.name) + ", call " + std::to_string(nth));
          restore();
          FaultHost host(systemHost());
          const Outcome outcome = run(host, failAtCall(k, nth));
          EXPECT_LT(outcome.result, 1000);
          expectAfter(outcome.result == 0, outcome.result != 0 && k.persistent);
          return FailureStep{outcome.reached, outcome.result != 0};
        },
        [&] { return HasFailure(); });
    if (HasFailure()) return;
    EXPECT_GE(failed, 1) << k.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, EzycomCrashTest,
                         ::testing::Values(Operation::kFirstSave, Operation::kSecondSave,
                                           Operation::kRemoval),
                         [](const ::testing::TestParamInfo<Operation>& param) {
                           return testNameFrom(nameOf(param.param));
                         });

// An area created by its first opening and written by a handle killed
// before each call in turn: the next opening completes it, and it checks
// clean and takes messages.
TEST(EzycomKilledCreation, KilledBeforeEachCallOfCreationTheAreaIsCompletedNextTime) {
  ScratchDir dir;
  int run = 0;
  std::string messages = dir.file("msgs0/");
  const auto saveOne = [](EzycomBase& base, const char* text) {
    base.beginNewMessage();
    base.setDateText("03-07-26");
    base.setTimeText("09:05");
    base.setAreaKind(kAreaKindEchomail);
    base.setExportPending(true);
    base.appendText(text);
    return base.saveMessage();
  };
  walkKills(
      [&](int nth) {
        FaultHost host(systemHost());
        host.addFault(killBeforeCall(nth));
        EzycomBase base(host);
        base.setLocation(ShortText("0120" + messages));
        if (base.openBase() != 0) return 1;
        return saveOne(base, "First") == 0 && base.closeBase() == 0 ? 0 : 2;
      },
      [&](int nth, bool) {
        SCOPED_TRACE("killed before call " + std::to_string(nth));
        EzycomBase base(systemHost());
        base.setLocation(ShortText("0120" + messages));
        ASSERT_EQ(base.openBase(), 0);
        ASSERT_EQ(saveOne(base, "Second"), 0);
        for (const std::string& identifier : {"E0120" + messages, "E" + messages}) {
          InspectReport report;
          EXPECT_EQ(inspectBase(systemHost(), ShortText(identifier), report),
                    InspectOutcome::kClean);
          for (const InspectFinding& f : report.findings) ADD_FAILURE() << f.file << ": " << f.text;
        }
        // The next run creates a message directory of its own.
        messages = dir.file("msgs" + std::to_string(++run) + "/");
      },
      [&] { return ::testing::Test::HasFailure(); });
}

// Killed at random while it saves: every acknowledged message is there, and
// the area checks clean with its count word exact.
TEST(EzycomKilledWriter, KilledSavesLeaveAnExactCount) {
  ScratchDir dir;
  const std::string location = "0003" + dir.path();
  std::unique_ptr<EzycomBase> writer;
  const int acknowledged = killWriterRepeatedly(100, 4711, [&](int i) {
    if (!writer) {
      writer = std::make_unique<EzycomBase>(systemHost());
      writer->setLocation(ShortText(location));
      if (writer->openBase() != 0) return false;
    }
    writer->beginNewMessage();
    writer->setRecipientName("All");
    writer->setDateText("03-07-26");
    writer->setTimeText("09:05");
    writer->setAreaKind(kAreaKindEchomail);
    writer->setExportPending(i % 2 == 0);
    writer->appendText(ShortText("Message " + std::to_string(i)));
    return writer->saveMessage() == 0;
  });
  ASSERT_GE(acknowledged, 0) << "a writer failed on its own";

  EzycomBase base(systemHost());
  base.setLocation(ShortText(location));
  ASSERT_EQ(base.openBase(), 0);
  const std::int32_t stored = base.countMessages();
  EXPECT_GE(stored, acknowledged);
  EXPECT_LE(stored, acknowledged + 100);
  InspectReport report;
  EXPECT_EQ(inspectBase(systemHost(), ShortText("E" + location), report), InspectOutcome::kClean);
  for (const InspectFinding& f : report.findings) ADD_FAILURE() << f.file << ": " << f.text;
  const std::string count = dir.read("MSGCOUNT.BBS");
  EXPECT_EQ(static_cast<std::uint8_t>(count[4]) + 256 * static_cast<std::uint8_t>(count[5]),
            stored);
}

}  // namespace
}  // namespace tavrino::testing
