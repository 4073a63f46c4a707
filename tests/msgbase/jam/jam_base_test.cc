// The base as a whole: creation, opening, the lock, last-read records,
// removal and header rewrites.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/shared_file.h"
#include "msgbase/factory.h"
#include "msgbase/jam/jam_base.h"
#include "tests/msgbase/jam/jam_test_util.h"

namespace tavrino::testing {
namespace {

using JamBaseTest = JamFixture;

// The pieces add up to the 1024 bytes of a fixed header: 24 bytes of fields, 984 zeros, 12 bytes
// of count check and 4 of CRC. Numbers are little-endian, so DA813866 is the creation date
// 0x663881DA.
const std::string kEmptyFixedHeader =
    fromHex("4A414D00 DA813866"  // created 2024-05-06 07:08:10
            "00000000 00000000"  // counter, active count
            "FFFFFFFF 01000000")  // no password, base number 1
    + zeros(984) +
    fromHex("00000000 00000000 00000000"  // count check: no records, counter 0, count 0
            "6FC6D57B");                  // and its CRC


// Offset 12 follows the signature, the creation date and the modification counter, four bytes
// apiece. The value comes from the file, so it shows what was written and not what an open object
// remembers.
std::uint32_t activeCountOnDisk(const std::string& jhr) { return le32At(jhr, 12); }

TEST_F(JamBaseTest, CreateBaseMakesAnEmptyBaseAndItsDirectories) {
  auto base = makeBase("sub/deeper/NEW");
  EXPECT_FALSE(base->baseExists());
  // Neither 100 nor 30 appears in the header bytes expected below. The two missing directory
  // levels are made on the way.
  ASSERT_EQ(base->createBase(100, 30), 0);
  EXPECT_TRUE(base->baseExists());
  EXPECT_EQ(hexDump(readFile("sub/deeper/NEW.jhr")), hexDump(kEmptyFixedHeader));
  for (const char* ext : {".jdt", ".jdx", ".jlr"}) {
    EXPECT_TRUE(dir_.exists(std::string("sub/deeper/NEW") + ext)) << ext;
    EXPECT_EQ(readFile(std::string("sub/deeper/NEW") + ext), "") << ext;
  }
  ASSERT_EQ(base->openBase(), 0);
  EXPECT_EQ(base->getHighestNumber(), 0);
  EXPECT_EQ(base->countMessages(), 0);
  // Both kinds of scan must cope with an index of no records: they report nothing found, and the
  // highest number stays 0.
  base->scanFrom(1);
  EXPECT_FALSE(base->scanFound());
  base->startAddresseeScan("Sysop", "");
  EXPECT_FALSE(base->addresseeFound());
  EXPECT_EQ(base->closeBase(), 0);
}

// Drives createEmptyJamBase with a callback in place of real files, so the order of the paths and
// the stop after an error can be checked without touching a disk. The turn argument moves the
// header file to the front or the back; the other three keep their order.
TEST(CreateEmptyJamBase, MakesTheFilesInTheirOrderAndStopsAtTheFirstFailure) {
  jam::FixedHeader header;
  header.creationDate = 0x6638'81DA;
  std::string headerBytes(jam::FixedHeader::kEncodedSize, '\0');
  header.encodeTo(reinterpret_cast<std::uint8_t*>(headerBytes.data()));
  struct Case {
    JamHeaderTurn turn;
    std::vector<std::string> order;
  };
  for (const Case& c : {Case{JamHeaderTurn::kFirst, {"B.jhr", "B.jlr", "B.jdt", "B.jdx"}},
                        Case{JamHeaderTurn::kLast, {"B.jlr", "B.jdt", "B.jdx", "B.jhr"}}}) {
    // The last round, failing == 4, lets all four files succeed; the rounds before it fail one
    // file each.
    for (std::size_t failing = 0; failing <= c.order.size(); ++failing) {
      SCOPED_TRACE(c.order[0] + ", failing at " + std::to_string(failing));
      std::vector<std::string> made;
      const IoResult result = createEmptyJamBase(
          "B", header, c.turn, [&](const std::string& path, std::string_view bytes) {
            EXPECT_EQ(bytes, path == "B.jhr" ? headerBytes : "") << path;
            made.push_back(path);
            // The path is recorded before the result is chosen, so the failing file counts as
            // tried. With failing at 1, the second call returns kIoDiskFull, made holds two paths,
            // and a third call would show up as an extra entry.
            return made.size() == failing + 1 ? kIoDiskFull : kIoOk;
          });
      EXPECT_EQ(result, failing < c.order.size() ? kIoDiskFull : kIoOk);
      const std::size_t tried = std::min(failing + 1, c.order.size());
      EXPECT_EQ(made, std::vector<std::string>(c.order.begin(), c.order.begin() + tried));
    }
  }
}

// A second createBase must answer kJamBaseExists and leave the directory as it was. The list of
// names catches added or lost files, the byte comparison catches a header or index written anew.
TEST_F(JamBaseTest, CreateBaseNeverResetsAnExistingBase) {
  auto base = createAndOpen("OLD");
  ASSERT_EQ(saveSimple(*base, "All", "One"), 0);
  ASSERT_EQ(saveSimple(*base, "All", "Two"), 0);
  const std::vector<std::string> names = entries();
  std::vector<std::string> before;
  for (const std::string& name : names) before.push_back(readFile(name));

  auto again = makeBase("OLD");
  EXPECT_EQ(again->createBase(0, 0), kJamBaseExists);
  EXPECT_EQ(entries(), names);
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(readFile(names[i]), before[i]) << names[i];
  ASSERT_EQ(again->openBase(), 0);
  EXPECT_EQ(again->countMessages(), 2);
  EXPECT_EQ(again->getHighestNumber(), 2);
}

// Each case damages a base of its own, O0 to O3, either by removing one file or by cutting the
// header to three bytes. An empty remove or shortHeader skips that kind of damage.
TEST_F(JamBaseTest, OpenBaseReportsTheFirstFileThatFails) {
  const struct {
    const char* what;
    const char* remove;
    std::string shortHeader;
    ResultCode result;
  } cases[] = {
      {"no header file", ".jhr", "", kIoFileNotFound},
      {"no text file", ".jdt", "", kIoFileNotFound},
      {"no index file", ".jdx", "", kIoFileNotFound},
      {"header file shorter than the fixed header", "", "JAM", kIoReadFault},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "O" + std::to_string(n++);
    ASSERT_EQ(makeBase(name)->createBase(0, 0), 0);
    if (*c.remove != '\0') {
      ASSERT_EQ(host_.removeFile(pathOf(name + c.remove)), 0);
    }
    if (!c.shortHeader.empty()) dir_.write(name + ".jhr", c.shortHeader);
    auto base = makeBase(name);
    EXPECT_EQ(base->openBase(), c.result);
    // Closing has to succeed after a failed opening too, whichever file it stopped at.
    EXPECT_EQ(base->closeBase(), 0);
  }
}

// The counts of a save inside a caller's lock are on disk before its index
// record, as outside one: a caller killed before its unlock leaves no
// count behind its messages.
TEST_F(JamBaseTest, NestedLocksTakeTheHostLockOnceAndSavesWriteTheirCounts) {
  auto base = createAndOpen("LOCK");
  // The call number is far beyond what the test reaches, so the fault never fires and callsSeen(0)
  // serves as a counter of lock and unlock calls.
  host_.addFault({FaultOp::kLock, ".jhr", 1000000, false, FaultKind::kIoError});  // counts only
  ASSERT_TRUE(base->lockBase());
  ASSERT_TRUE(base->lockBase());
  // The save takes the lock itself, which makes the third level. It must neither ask the host
  // again nor release the lock the caller still holds.
  ASSERT_EQ(saveSimple(*base, "All", "Inside"), 0);
  EXPECT_EQ(host_.callsSeen(0), 1) << "one lock call for three levels";
  EXPECT_EQ(activeCountOnDisk(readFile("LOCK.jhr")), 1u) << "before any unlock";
  EXPECT_TRUE(base->unlockBase());
  EXPECT_TRUE(base->unlockBase());
  EXPECT_EQ(host_.callsSeen(0), 2) << "and one release";
  EXPECT_EQ(activeCountOnDisk(readFile("LOCK.jhr")), 1u);
  // One unlock too many returns false and makes no host call, so the counter stays at 2.
  EXPECT_FALSE(base->unlockBase()) << "nothing left to release";
  EXPECT_EQ(host_.callsSeen(0), 2);
}

// Written after the release, the counts could be read by the next writer
// before they reach the file, and its own write would then undo ours.  A
// failing release shows the order: the counts are on disk all the same.
TEST_F(JamBaseTest, TheFixedHeaderIsWrittenWhileTheLockIsStillHeld) {
  auto base = createAndOpen("ORDER");
  // Releases count as lock operations here: call 1 takes the lock for the save, call 2 gives it
  // back.
  host_.addFault({FaultOp::kLock, ".jhr", 2, false, FaultKind::kIoError});  // the release
  // The message is stored by the time the release fails, so the save still returns 0 and the
  // failure is seen through lastError.
  EXPECT_EQ(saveSimple(*base, "All", "One"), 0);
  EXPECT_EQ(activeCountOnDisk(readFile("ORDER.jhr")), 1u);
  EXPECT_EQ(base->lastError(), kIoWriteFault);
}

TEST_F(JamBaseTest, ALockHeldElsewhereIsRetriedThenRefused) {
  auto base = createAndOpen("BUSY");
  ASSERT_EQ(saveSimple(*base, "All", "Before"), 0);
  const std::string jhr = readFile("BUSY.jhr");
  // A second handle on the same file plays the other program. It locks the first byte, the range
  // that lockBase competes for.
  std::unique_ptr<File> other;
  ASSERT_EQ(host_.openFile(pathOf("BUSY.jhr"), OpenMode::kReadWrite, other), 0);
  ASSERT_EQ(other->lockRange(0, 1), 0);

  const unsigned slept = host_.sleptMilliseconds();
  EXPECT_FALSE(base->lockBase());
  const unsigned waited = host_.sleptMilliseconds() - slept;
  // The bounds allow for a wait after the last attempt or none: n attempts make n - 1 or n delays.
  EXPECT_GE(waited, (kFileRetryCount - 1) * kLockRetryDelayMs);
  EXPECT_LE(waited, kFileRetryCount * kLockRetryDelayMs);

  EXPECT_EQ(saveSimple(*base, "All", "Refused"), kIoAccessDenied);
  EXPECT_EQ(readFile("BUSY.jhr"), jhr);
  // The sizes are those the first save left: five bytes of text and one index record of eight
  // bytes. A refused save must stop before it appends to either file.
  EXPECT_EQ(readFile("BUSY.jdt").size(), 5u);
  EXPECT_EQ(readFile("BUSY.jdx").size(), 8u);

  // A refused lock leaves nothing held: the next attempt asks the host again.
  ASSERT_EQ(other->unlockRange(0, 1), 0);
  EXPECT_TRUE(base->lockBase());
  // The other handle is refused while the base holds the lock, which proves that lockBase returned
  // true because of a host lock and not just a raised level.
  EXPECT_EQ(other->lockRange(0, 1), kIoLockViolation);
  EXPECT_TRUE(base->unlockBase());
  EXPECT_EQ(other->lockRange(0, 1), 0);
}

// lockBase takes the host lock and then reads the fixed header again. If that read fails it must
// return false with the lock given back, or other programs would stay shut out.
TEST_F(JamBaseTest, AFailedReReadOfTheFixedHeaderReleasesTheLock) {
  auto base = createAndOpen("REREAD");
  std::unique_ptr<File> other;
  ASSERT_EQ(host_.openFile(pathOf("REREAD.jhr"), OpenMode::kReadWrite, other), 0);

  host_.addFault({FaultOp::kRead, ".jhr", 1, false, FaultKind::kIoError});
  EXPECT_FALSE(base->lockBase());
  EXPECT_EQ(base->lastError(), kIoReadFault);
  EXPECT_EQ(other->lockRange(0, 1), 0) << "the lock was given back";
  ASSERT_EQ(other->unlockRange(0, 1), 0);

  host_.clearFaults();
  // The same read fault is armed afresh, this time to hit the lock taken inside a save, which
  // reports it as kIoAccessDenied.
  host_.addFault({FaultOp::kRead, ".jhr", 1, false, FaultKind::kIoError});
  EXPECT_EQ(saveSimple(*base, "All", "Lost"), kIoAccessDenied);
  EXPECT_EQ(other->lockRange(0, 1), 0) << "a failed save never leaves the base locked";
  ASSERT_EQ(other->unlockRange(0, 1), 0);
  host_.clearFaults();
  // The failed save used up no message number, and the same object can save once the fault is
  // gone.
  EXPECT_EQ(base->getHighestNumber(), 0);
  EXPECT_EQ(saveSimple(*base, "All", "Kept"), 0);
}

// Both objects open while the base is empty, so each holds counts that the other's saves make
// stale. Saving "Two" from a copy that says 0 would give number 1 again; reading under the lock
// gives 2, and then 3 for "Three".
TEST_F(JamBaseTest, CountsChangedByOthersAreReadUnderTheLock) {
  auto first = createAndOpen("SHARED");
  auto second = openExisting("SHARED");
  ASSERT_EQ(saveSimple(*first, "All", "One"), 0);
  ASSERT_EQ(saveSimple(*second, "All", "Two"), 0);
  ASSERT_EQ(saveSimple(*first, "All", "Three"), 0);
  EXPECT_EQ(first->getMessageNumber(), 3);
  EXPECT_EQ(first->countMessages(), 3);
  const std::string jhr = readFile("SHARED.jhr");
  // The modification counter at offset 8 went up once per save, whichever object saved.
  EXPECT_EQ(le32At(jhr, 8), 3u);
  EXPECT_EQ(activeCountOnDisk(jhr), 3u);

  // Without the lock the object's copy is stale: unlocking writes nothing.
  EXPECT_FALSE(second->unlockBase());
  EXPECT_EQ(readFile("SHARED.jhr"), jhr);
}

TEST_F(JamBaseTest, LastReadRecords) {
  auto base = createAndOpen("LR");
  EXPECT_EQ(base->readLastReadMark(42), 0);
  base->writeLastReadMark(42, 17);
  // A record is four numbers of four bytes: user CRC, user id, last read and highest read. A new
  // one for user 42 (0x2A) has the id in both of the first fields and the mark 17 (0x11) in both
  // of the last.
  EXPECT_EQ(hexDump(readFile("LR.jlr")), hexDump(fromHex("2A000000 2A000000 11000000 11000000")));
  EXPECT_EQ(base->readLastReadMark(42), 17);

  // An existing record is updated in place, its user CRC kept.
  dir_.write("LR.jlr", fromHex("AAAAAAAA 01000000 01000000 01000000"
                           "BBBBBBBB 2A000000 02000000 03000000"
                           "CCCCCCCC 03000000 03000000 03000000"));
  EXPECT_EQ(base->readLastReadMark(42), 3) << "the highest-read number, not the last-read";
  base->writeLastReadMark(42, 20);
  EXPECT_EQ(hexDump(readFile("LR.jlr")), hexDump(fromHex("AAAAAAAA 01000000 01000000 01000000"
                                                     "BBBBBBBB 2A000000 14000000 14000000"
                                                     "CCCCCCCC 03000000 03000000 03000000")));
}

// The search must go on past the first block of records and, where an id occurs twice in a block,
// settle on the later one.
TEST_F(JamBaseTest, LastReadSearchCrossesBlocksAndTakesTheLastMatchOfABlock) {
  auto base = createAndOpen("LRBIG");
  std::string records;
  // Builds one 16-byte record with a zero CRC, the id at offset 4 and the same mark at offsets 8
  // and 12, lowest byte first.
  auto record = [](std::uint32_t id, std::uint32_t highest) {
    std::string r(16, '\0');
    for (int i = 0; i < 4; ++i) {
      r[4 + i] = static_cast<char>(id >> (8 * i));
      r[8 + i] = r[12 + i] = static_cast<char>(highest >> (8 * i));
    }
    return r;
  };
  for (std::uint32_t i = 0; i < 150; ++i) records += record(1000 + i, i);
  records += record(7, 1) + record(7, 2);  // both in the second block
  dir_.write("LRBIG.jlr", records);
  // Id 1120 is record 120, since ids start at 1000, and its mark equals its position.
  EXPECT_EQ(base->readLastReadMark(1120), 120);
  EXPECT_EQ(base->readLastReadMark(7), 2);
  base->writeLastReadMark(1120, 999);
  std::string expected = records;
  // Record 120 starts at byte 1920. The rest of the file must stay the same, so the update has
  // neither appended a record nor touched a neighbour.
  expected.replace(120 * 16, 16, record(1120, 999));
  EXPECT_TRUE(readFile("LRBIG.jlr") == expected);
}

TEST_F(JamBaseTest, WithoutALastReadFileNothingIsWritten) {
  auto base = createAndOpen("NOLR");
  // The file goes away after the base was opened. Reading then gives 0, as for a user without a
  // record, and writing reports the missing file instead of making a new one.
  ASSERT_EQ(host_.removeFile(pathOf("NOLR.jlr")), 0);
  EXPECT_EQ(base->readLastReadMark(1), 0);
  base->writeLastReadMark(1, 5);
  EXPECT_EQ(base->lastError(), kIoFileNotFound);
  EXPECT_FALSE(dir_.exists("NOLR.jlr"));
}

TEST_F(JamBaseTest, RemovingIsCountedOnceAndScansPassOver) {
  auto base = createAndOpen("RM");
  for (const char* subject : {"One", "Two", "Three"}) ASSERT_EQ(saveSimple(*base, "All", subject), 0);
  base->scanFrom(2);
  base->loadHeader();
  ASSERT_EQ(base->removeMessage(), 0);
  base->updateHeader();  // stores the deleted attribute
  EXPECT_EQ(base->countMessages(), 2);

  auto other = openExisting("RM");
  // A position set directly reaches message 2 although it is removed, where a scan would pass over
  // it.
  other->setScanPosition(2);
  other->loadHeader();
  EXPECT_TRUE(other->isMessageDeleted());
  const std::string jhr = readFile("RM.jhr");
  const std::string jdx = readFile("RM.jdx");
  // Removing a removed message succeeds without writing. A second decrement would leave the active
  // count at 1 with two messages still there.
  EXPECT_EQ(other->removeMessage(), 0);
  EXPECT_EQ(readFile("RM.jhr"), jhr) << "removed already: nothing changes";
  EXPECT_EQ(readFile("RM.jdx"), jdx);

  std::vector<std::int32_t> found;
  for (other->scanFrom(1); other->scanFound(); other->scanForward()) {
    other->loadHeader();
    found.push_back(other->getMessageNumber());
  }
  EXPECT_EQ(found, (std::vector<std::int32_t>{1, 3}));
}

TEST_F(JamBaseTest, RemovalsThroughStaleWindowsDoNotUndoEachOther) {
  auto base = createAndOpen("STALE");
  for (const char* subject : {"One", "Two", "Three"}) ASSERT_EQ(saveSimple(*base, "All", subject), 0);
  auto a = openExisting("STALE");
  auto b = openExisting("STALE");
  // Both readers load index and header before anything is removed, so what they hold in memory
  // still shows all three messages.
  for (JamBase* reader : {a.get(), b.get()}) {
    reader->scanFrom(1);  // loads the index window
    reader->loadHeader();
  }
  ASSERT_EQ(a->removeMessage(), 0);  // message 1
  // The call succeeds but must not be counted, which takes a look at the state on disk and not at
  // the loaded header.
  ASSERT_EQ(b->removeMessage(), 0);  // message 1 again, its header says not removed
  b->scanFrom(2);
  b->loadHeader();
  // Writing back the old window here would bring message 1 to life again. The scan from 1 at the
  // end lands on 3 because both removals lasted.
  ASSERT_EQ(b->removeMessage(), 0);  // message 2

  auto fresh = openExisting("STALE");
  EXPECT_EQ(fresh->countMessages(), 1);
  EXPECT_EQ(le32At(readFile("STALE.jhr"), 8), 3u + 2u) << "three saves, two removals";
  fresh->scanFrom(1);
  ASSERT_TRUE(fresh->scanFound());
  fresh->loadHeader();
  EXPECT_EQ(fresh->getMessageNumber(), 3);
}

TEST_F(JamBaseTest, UpdateHeaderWritesOnlyOverTheMessageItWasLoadedFrom) {
  auto base = createAndOpen("UPD");
  ASSERT_EQ(saveSimple(*base, "All", "One"), 0);
  base->scanFrom(1);  // current is 1, no header loaded
  ASSERT_EQ(saveSimple(*base, "All", "Two"), 0);  // the buffer holds message 2
  const std::string jhr = readFile("UPD.jhr");
  // The flag changes the header in memory. With message 1 current and message 2 in the buffer,
  // updateHeader must write nothing, or one header would land on the other.
  base->setReceivedFlag(true);
  base->updateHeader();
  EXPECT_EQ(readFile("UPD.jhr"), jhr);

  std::unique_ptr<File> other;
  ASSERT_EQ(host_.openFile(pathOf("UPD.jhr"), OpenMode::kReadWrite, other), 0);
  ASSERT_EQ(other->lockRange(0, 1), 0);
  // Now header and current message match, so the foreign lock is what stands in the way.
  // updateHeader returns no result; the refusal shows in lastError and the unchanged file.
  base->loadHeader();
  base->setReceivedFlag(true);
  base->updateHeader();
  EXPECT_EQ(base->lastError(), kIoAccessDenied);
  EXPECT_EQ(readFile("UPD.jhr"), jhr);
}

TEST_F(JamBaseTest, TheFactoryMakesJamBasesForTheLetterJ) {
  ASSERT_EQ(makeBase("FACT")->createBase(0, 0), 0);
  for (const char* letter : {"J", "j"}) {
    SCOPED_TRACE(letter);
    BaseHandle handle;
    // The first character picks the kind of base, in either case, and the rest is the path.
    ASSERT_TRUE(openMessageBase(host_, handle, ShortText(letter + pathOf("FACT"))));
    EXPECT_NE(dynamic_cast<JamBase*>(handle.get()), nullptr);
    EXPECT_EQ(handle->getHighestNumber(), 0);
    EXPECT_TRUE(closeMessageBase(handle));
  }
  BaseHandle missing;
  // A failed opening leaves the handle empty, so the caller has nothing to close.
  EXPECT_FALSE(openMessageBase(host_, missing, ShortText("J" + pathOf("NONE"))));
  EXPECT_EQ(missing, nullptr);
}

}  // namespace
}  // namespace tavrino::testing
