// Every file operation of a save failed in turn through the fault-injecting
// host: the directory stays consistent for every other program, the earlier
// messages stay intact, the lock is free afterwards and the result says the
// message was not stored.  Then the paths on which the lock was taken and
// something after it failed.

#include <string>
#include <vector>

#include "tests/msgbase/hudson/hudson_test_util.h"

namespace tavrino::testing {
namespace {

class HudsonFailure : public HudsonFixture {
 protected:
  static ResultCode saveEcho(HudsonBase& base, const std::string& text) {
    // Long enough for several blocks, so the text is more than one write's
    // worth of one record.
    return saveSimple(base, "All", ShortText(text + std::string(200, '.') + text),
                      kAreaKindEchomail, true);
  }

  // The texts of the board's messages, in scan order.
  std::vector<std::string> texts(int board) {
    auto base = makeBase(board);
    EXPECT_EQ(base->openBase(), 0);
    std::vector<std::string> seen;
    for (base->scanFrom(1); base->scanFound() && seen.size() < 10; base->scanForward()) {
      base->loadHeader();
      base->restartText();
      seen.push_back(base->nextTextLine(255).str());
    }
    return seen;
  }

  bool lockIsFree() {
    host_.clearFaults();
    auto other = makeBase(4);
    if (other->openBase() != 0) return false;
    const unsigned slept = host_.sleptMilliseconds();
    const bool locked = other->lockBase();
    // A lock that had to be waited for was held by somebody.
    return locked && other->unlockBase() && host_.sleptMilliseconds() == slept;
  }
};

std::string expectedLine(const std::string& text) {
  return (text + std::string(200, '.') + text).substr(0, 255);
}

struct Step {
  const char* name;
  FaultOp op;
  FaultKind kind;
  bool persistent;
  // The save may still store the message (the lock released after it fails).
  bool mayStore;
};

const Step kSteps[] = {
    {"open", FaultOp::kOpen, FaultKind::kIoError, false, false},
    {"read", FaultOp::kRead, FaultKind::kIoError, false, false},
    {"seek", FaultOp::kSeek, FaultKind::kIoError, false, false},
    {"write, disk full", FaultOp::kWrite, FaultKind::kNoSpace, false, false},
    {"write, disk full from then on", FaultOp::kWrite, FaultKind::kNoSpace, true, false},
    {"short write", FaultOp::kWrite, FaultKind::kShortWrite, false, false},
    {"write, I/O error", FaultOp::kWrite, FaultKind::kIoError, false, false},
    {"lock or unlock", FaultOp::kLock, FaultKind::kIoError, false, true},
    {"close", FaultOp::kClose, FaultKind::kIoError, false, false},
};

TEST_F(HudsonFailure, EveryStepOfASaveFailedInTurnLeavesTheBaseConsistent) {
  int runs = 0;
  for (const Step& step : kSteps) {
    // How many calls of this kind one save makes.
    int calls = 0;
    {
      ScratchDir dir;
      auto base = makeBase(4, dir.path());
      ASSERT_EQ(base->openBase(), 0);
      ASSERT_EQ(saveEcho(*base, "first"), 0);
      host_.addFault({.op = step.op, .pathPart = "", .nth = 1000000});
      ASSERT_EQ(saveEcho(*base, "second"), 0);
      calls = host_.callsSeen(0);
      host_.clearFaults();
    }
    ASSERT_GT(calls, 0) << step.name;
    for (int nth = 1; nth <= calls; ++nth) {
      SCOPED_TRACE(::testing::Message() << step.name << ", call " << nth << " of " << calls);
      sub_ = std::string(step.name).substr(0, 5) + std::to_string(++runs) + "/";
      auto base = openBoard(4);
      auto neighbour = openBoard(5);
      ASSERT_EQ(saveEcho(*base, "first"), 0);
      ASSERT_EQ(saveEcho(*neighbour, "neighbour"), 0);
      const std::string echomail = readFile("echomail.bbs");
      const std::string text = readFile("msgtxt.bbs");

      host_.addFault({.op = step.op, .pathPart = "", .nth = nth, .persistent = step.persistent, .kind = step.kind});
      const ResultCode result = saveEcho(*base, "second");
      host_.clearFaults();

      expectConsistent();
      const bool stored = readFile("msgidx.bbs").size() == 9;
      if (!step.mayStore) {
        EXPECT_NE(result, 0);
      }
      if (result != 0 && !(step.op == FaultOp::kLock && stored)) {
        // Nothing of the message: not in the records, the text file or the
        // export list.
        EXPECT_FALSE(stored);
        EXPECT_EQ(readFile("msgtxt.bbs"), text);
        EXPECT_EQ(readFile("echomail.bbs"), echomail);
        EXPECT_TRUE(lockIsFree());
      }
      EXPECT_EQ(texts(4), stored ? (std::vector<std::string>{expectedLine("first"),
                                                             expectedLine("second")})
                                 : (std::vector<std::string>{expectedLine("first")}));
      EXPECT_EQ(texts(5), std::vector<std::string>{expectedLine("neighbour")});
      // Closing gives up whatever lock the failed step left.
      ASSERT_EQ(base->closeBase(), 0);
      EXPECT_TRUE(lockIsFree());
      // The base goes on: the next save gets the next number.
      auto again = openBoard(4);
      ASSERT_EQ(saveEcho(*again, "third"), 0);
      EXPECT_EQ(again->getMessageNumber(), stored ? 4 : 3);
      expectConsistent();
    }
  }
}

TEST_F(HudsonFailure, ALockWhoseInfoRecordCannotBeReadIsReleased) {
  auto base = openBoard(4);
  host_.addFault({.op = FaultOp::kRead, .pathPart = "msginfo", .nth = 1, .kind = FaultKind::kIoError});
  EXPECT_FALSE(base->lockBase());
  EXPECT_EQ(base->lastError(), kIoReadFault);
  EXPECT_TRUE(lockIsFree());
  EXPECT_TRUE(base->lockBase());
  EXPECT_TRUE(base->unlockBase());
}

TEST_F(HudsonFailure, ARemovalThatFailsReleasesTheLockAndKeepsTheCounters) {
  auto base = openBoard(4);
  ASSERT_EQ(saveEcho(*base, "first"), 0);
  const std::string info = readFile("msginfo.bbs");
  for (const char* file : {"msghdr", "msgtoidx", "msgidx"}) {
    SCOPED_TRACE(file);
    host_.addFault({.op = FaultOp::kWrite, .pathPart = file, .nth = 1});
    base->setScanPosition(0);
    EXPECT_EQ(base->removeMessage(), kIoDiskFull);
    EXPECT_TRUE(lockIsFree());
    EXPECT_EQ(readFile("msginfo.bbs"), info);
    // The records agree with the counters again: the message is there.
    expectConsistent();
    EXPECT_EQ(texts(4), std::vector<std::string>{expectedLine("first")});
  }
  // The info record that cannot be written back is reported too.
  host_.addFault({.op = FaultOp::kWrite, .pathPart = "msginfo", .nth = 1});
  base->setScanPosition(0);
  EXPECT_EQ(base->removeMessage(), kIoDiskFull);
  EXPECT_TRUE(lockIsFree());
  expectConsistent();
  EXPECT_EQ(texts(4), std::vector<std::string>{expectedLine("first")});
  EXPECT_EQ(base->removeMessage(), 0);
  EXPECT_EQ(texts(4), std::vector<std::string>{});
}

TEST_F(HudsonFailure, AnUnlockWhoseInfoRecordCannotBeWrittenSaysSo) {
  auto base = openBoard(4);
  ASSERT_TRUE(base->lockBase());
  host_.addFault({.op = FaultOp::kWrite, .pathPart = "msginfo", .nth = 1});
  EXPECT_FALSE(base->unlockBase());
  EXPECT_TRUE(lockIsFree());
}

}  // namespace
}  // namespace tavrino::testing
