// Every file call of a save failed in turn, through the fault-injecting host:
// the save reports it, the base stays as it was (base header, chains,
// index, earlier messages), the lock is free, and the next save works.  The
// same for a removal and a header rewrite.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "msgbase/squish/squish_base.h"
#include "tests/msgbase/squish/squish_test_util.h"

namespace tavrino::testing {
namespace {

class SquishFailureTest : public SquishFixture {
 protected:
  // A base holding A and C, with B's frame free.  Returns B's frame offset.
  std::uint32_t prepare(const std::string& name) {
    auto base = createAndOpen(name);
    for (const char* subject : {"A", "B", "C"}) {
      EXPECT_EQ(saveSimple(*base, "All", subject, std::string(subject) + std::string(40, '.')), 0);
    }
    const std::uint32_t freed = le32At(readFile(name + ".sqi"), 12);
    base->scanFrom(2);
    base->loadHeader();
    EXPECT_EQ(base->removeMessage(), 0);
    return freed;
  }

  // .sqd without the data area of the free frame, whose bytes belong to no
  // message.
  static std::string withoutFreeData(std::string sqd, std::uint32_t freed) {
    const std::uint32_t length = le32At(sqd, freed + 12);
    sqd.replace(freed + 28, length, std::string(length, '-'));
    return sqd;
  }

  void expectUnlocked(const std::string& name) {
    std::unique_ptr<File> other;
    ASSERT_EQ(host_.openFile(pathOf(name + ".sqd"), OpenMode::kReadWrite, other), 0);
    EXPECT_EQ(other->lockRange(0, 1), 0) << "the base is not left locked";
    ASSERT_EQ(other->unlockRange(0, 1), 0);
  }

  // Reads every message back: subjects and first text lines.
  std::vector<std::string> contents(const std::string& name) {
    auto base = openExisting(name);
    std::vector<std::string> found;
    for (base->scanFrom(1); base->scanFound(); base->scanForward()) {
      base->loadHeader();
      base->restartText();
      found.push_back(base->getSubject().str() + ":" + base->nextTextLine(255).str());
    }
    EXPECT_EQ(base->countMessages(), static_cast<std::int32_t>(found.size()));
    return found;
  }
};

const FaultOp kOps[] = {FaultOp::kRead, FaultOp::kWrite, FaultOp::kSeek, FaultOp::kSize,
                        FaultOp::kTruncate};

TEST_F(SquishFailureTest, EveryFailedStepOfASaveLeavesTheBaseAsItWas) {
  const struct {
    const char* what;
    bool reuse;       // the new message fits the free frame
    bool warm;        // the object saved before, so its index is the file's
  } scenarios[] = {
      {"new frame, first save of the object", false, false},
      {"new frame, after another save", false, true},
      {"reused frame, first save of the object", true, false},
      {"reused frame, after another save", true, true},
  };
  int run = 0;
  for (const auto& scenario : scenarios) {
    for (const FaultOp op : kOps) {
      for (const FaultKind kind : {FaultKind::kIoError, FaultKind::kShortWrite}) {
        if (kind == FaultKind::kShortWrite && op != FaultOp::kWrite) continue;
        for (int nth = 1;; ++nth) {
          SCOPED_TRACE(std::string(scenario.what) + ", op " + std::to_string(static_cast<int>(op)) +
                       ", kind " + std::to_string(static_cast<int>(kind)) + ", call " +
                       std::to_string(nth));
          ASSERT_LT(nth, 40);
          const std::string name = "F" + std::to_string(run++);
          const std::uint32_t freed = prepare(name);
          auto base = openExisting(name);
          std::vector<std::string> expected = {"A:A" + std::string(40, '.'),
                                               "C:C" + std::string(40, '.')};
          if (scenario.warm) {
            ASSERT_EQ(saveSimple(*base, "All", "W", std::string(200, 'w')), 0);
            expected.push_back("W:" + std::string(200, 'w'));
          }
          const std::string sqi = readFile(name + ".sqi");
          const std::string sqd = readFile(name + ".sqd");
          const std::string text = scenario.reuse ? "short" : std::string(250, 'n');

          host_.addFault({op, "", nth, false, kind});
          const ResultCode result = saveSimple(*base, "All", "N", text);
          const bool fired = host_.callsSeen(0) >= nth;
          host_.clearFaults();
          if (!fired) {
            // Past the last call of the save: it went through.
            EXPECT_EQ(result, 0);
            break;
          }
          EXPECT_NE(result, 0);
          EXPECT_EQ(hexDump(readFile(name + ".sqi")), hexDump(sqi));
          // A new frame's bytes may remain beyond the end of data.
          EXPECT_EQ(hexDump(withoutFreeData(readFile(name + ".sqd").substr(0, sqd.size()), freed)),
                    hexDump(withoutFreeData(sqd, freed)));
          expectUnlocked(name);
          EXPECT_EQ(contents(name), expected);

          ASSERT_EQ(saveSimple(*base, "All", "N", text), 0) << "the next save works";
          expected.push_back("N:" + text);
          EXPECT_EQ(contents(name), expected);
        }
      }
    }
  }
}

TEST_F(SquishFailureTest, FailedRemovalsAndRewritesLeaveTheBaseAsItWas) {
  int run = 0;
  for (const bool rewrite : {false, true}) {
    for (const FaultOp op : kOps) {
      for (int nth = 1;; ++nth) {
        SCOPED_TRACE(std::string(rewrite ? "rewrite" : "removal") + ", op " +
                     std::to_string(static_cast<int>(op)) + ", call " + std::to_string(nth));
        ASSERT_LT(nth, 40);
        const std::string name = "R" + std::to_string(run++);
        const std::uint32_t freed = prepare(name);
        auto base = openExisting(name);
        base->scanFrom(1);
        base->loadHeader();
        const std::string sqi = readFile(name + ".sqi");
        const std::string sqd = readFile(name + ".sqd");

        host_.addFault({op, "", nth, false, FaultKind::kIoError});
        ResultCode result = 0;
        if (rewrite) {
          base->setReceivedFlag(true);
          base->updateHeader();
          result = base->lastError();
        } else {
          result = base->removeMessage();
        }
        const bool fired = host_.callsSeen(0) >= nth;
        host_.clearFaults();
        if (!fired) {
          EXPECT_EQ(result, 0);
          break;
        }
        EXPECT_NE(result, 0);
        EXPECT_EQ(hexDump(readFile(name + ".sqi")), hexDump(sqi));
        EXPECT_EQ(hexDump(readFile(name + ".sqd")), hexDump(sqd));
        expectUnlocked(name);
        EXPECT_EQ(contents(name), (std::vector<std::string>{"A:A" + std::string(40, '.'),
                                                            "C:C" + std::string(40, '.')}));
        (void)freed;
      }
    }
  }
}

TEST_F(SquishFailureTest, ALockThatCannotBeTakenStoresNothing) {
  prepare("LOCK");
  auto base = openExisting("LOCK");
  const std::string sqd = readFile("LOCK.sqd");
  host_.addFault({FaultOp::kLock, "", 1, false, FaultKind::kIoError});
  EXPECT_EQ(saveSimple(*base, "All", "N"), kIoAccessDenied);
  host_.clearFaults();
  EXPECT_EQ(readFile("LOCK.sqd"), sqd);
  ASSERT_EQ(saveSimple(*base, "All", "N", "again"), 0);
  base->loadHeader();
  base->restartText();
  EXPECT_EQ(base->nextTextLine(79).str(), "again");
}

// A base this process may not write (another user's, a read-only copy) is
// opened for reading: its messages read, and a save fails and stores
// nothing.
TEST_F(SquishFailureTest, ABaseThatMayNotBeWrittenIsReadAndRefusesSaves) {
  prepare("RO");
  const std::string sqd = readFile("RO.sqd");
  const std::string sqi = readFile("RO.sqi");
  host_.addFault({FaultOp::kOpenWritable, "", 1, true, FaultKind::kAccessDenied});
  auto base = openExisting("RO");
  EXPECT_EQ(subjects(*base), (std::vector<std::string>{"A", "C"}));
  EXPECT_NE(saveSimple(*base, "All", "N"), 0);
  EXPECT_EQ(readFile("RO.sqd"), sqd);
  EXPECT_EQ(readFile("RO.sqi"), sqi);
}

// The chain from the base header's first frame, in order, and the index's
// frames: a consistent base has the same list twice.
void expectChainMatchesIndex(const std::string& sqd, const std::string& sqi) {
  std::vector<std::uint32_t> chain;
  std::uint32_t back = 0;
  for (std::uint32_t frame = le32At(sqd, 104); frame != 0 && chain.size() < 100;
       frame = le32At(sqd, frame + 4)) {
    EXPECT_EQ(le32At(sqd, frame + 8), back);
    chain.push_back(frame);
    back = frame;
  }
  EXPECT_EQ(le32At(sqd, 108), back);
  std::vector<std::uint32_t> indexed;
  for (std::size_t at = 0; at + 12 <= sqi.size(); at += 12) indexed.push_back(le32At(sqi, at));
  EXPECT_EQ(chain, indexed);
  EXPECT_EQ(le32At(sqd, 4), indexed.size()) << "message count";
}

// A failure in the purge that a save makes: the purge is part of the save,
// so the save fails and both are undone; the base stays consistent.
TEST_F(SquishFailureTest, AFailedPurgeFailsTheSave) {
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE("write " + std::to_string(nth));
    ASSERT_LT(nth, 40);
    const std::string name = "P" + std::to_string(nth);
    {
      auto base = createAndOpen(name, 2);
      ASSERT_EQ(saveSimple(*base, "All", "1"), 0);
      ASSERT_EQ(saveSimple(*base, "All", "2"), 0);
    }
    auto base = openExisting(name);
    host_.addFault({FaultOp::kWrite, "", nth, false, FaultKind::kShortWrite});
    const ResultCode result = saveSimple(*base, "All", "3");
    const bool fired = host_.callsSeen(0) >= nth;
    host_.clearFaults();
    expectChainMatchesIndex(readFile(name + ".sqd"), readFile(name + ".sqi"));
    expectUnlocked(name);
    const std::vector<std::string> left = contents(name);
    if (!fired) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(left, (std::vector<std::string>{"2:Text", "3:Text"}));
      break;
    }
    EXPECT_NE(result, 0);
    EXPECT_EQ(left, (std::vector<std::string>{"1:Text", "2:Text"}));
  }
}

// An index that cannot be read is never written back: saves are refused.
TEST_F(SquishFailureTest, WithoutAnIndexNothingIsSaved) {
  prepare("NOINDEX");
  const std::string sqd = readFile("NOINDEX.sqd");
  const std::string sqi = readFile("NOINDEX.sqi");
  host_.addFault({FaultOp::kRead, ".sqi", 1, true, FaultKind::kIoError});
  auto base = openExisting("NOINDEX");
  EXPECT_EQ(saveSimple(*base, "All", "N"), kSquishNoIndex);
  host_.clearFaults();
  EXPECT_EQ(readFile("NOINDEX.sqd"), sqd);
  EXPECT_EQ(readFile("NOINDEX.sqi"), sqi);
  expectUnlocked("NOINDEX");
  ASSERT_EQ(saveSimple(*base, "All", "N", "again"), 0);
  EXPECT_EQ(contents("NOINDEX").back(), "N:again");
}

}  // namespace
}  // namespace tavrino::testing
