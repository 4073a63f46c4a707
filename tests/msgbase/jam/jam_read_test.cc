// Reading a base written by other software: a small base laid out by hand,
// with upper-case extensions, base number 5, a control subfield of every
// kind, an unknown subfield, a removed record and a record without header.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "msgbase/jam/jam_base.h"
#include "tests/msgbase/jam/jam_known_base.h"
#include "tests/msgbase/jam/jam_test_util.h"

namespace tavrino::testing {
namespace {

// Reads a JAM base whose bytes are given as constants, plus damaged bases written inside the
// tests, and checks what JamBase makes of them. SetUp writes the four files straight into the
// scratch directory and opens them, so no JamBase code has shaped the bytes before the first read.
// A test then places the scan, calls loadHeader and asks the getters or allLines, which work on
// the loaded message. Tests that change the base compare its files with the same constants, edited
// at the bytes expected to change.
class JamReadTest : public JamFixture {
 protected:
  void SetUp() override {
    // kHeader7 is written right behind kHeader5, so after 1024 bytes of fixed header it starts at
    // 1024 + 76 + 261 = 1361, and an index record for it has to hold that offset. A fatal failure
    // here ends SetUp before base_ is set; GoogleTest then skips the test body, so no test runs on
    // a null base_.
    ASSERT_EQ(kHeader5.size(), 76u + 261u);
    ASSERT_EQ(1024 + kHeader5.size(), 1361u);
    dir_.write("AREA.JHR", kFixedHeader + kHeader5 + kHeader7);
    dir_.write("AREA.JDT", kText);
    dir_.write("AREA.JDX", kIndex);
    dir_.write("AREA.JLR", kLastRead);
    base_ = openExisting("AREA");
  }

  // Rewinds first, so it can be called at any reading position, but loadHeader must have run
  // before, as it picks the message. Control lines are part of the result, and the reader is left
  // at the end of the text.
  std::vector<ShortText> allLines() {
    std::vector<ShortText> lines;
    base_->restartText();
    while (!base_->textEnded()) lines.push_back(base_->nextTextLine(79));
    return lines;
  }

  std::unique_ptr<JamBase> base_;
};

TEST_F(JamReadTest, CountsComeFromTheFixedHeaderAndTheIndex) {
  EXPECT_TRUE(base_->baseExists());
  // Base number 5 and four index records give 5 + 4 - 1 = 8, even though scans pass over record 8.
  EXPECT_EQ(base_->getHighestNumber(), 8);
  EXPECT_EQ(base_->countMessages(), 2);
}

TEST_F(JamReadTest, LoadsHeaderFieldsFromSubfields) {
  // 1 lies below the base number, so the scan starts at the first record, message 5.
  base_->scanFrom(1);
  ASSERT_TRUE(base_->scanFound());
  base_->loadHeader();
  EXPECT_EQ(base_->getMessageNumber(), 5);
  EXPECT_EQ(base_->getSenderName(), ShortText("Ann Smith"));
  EXPECT_EQ(base_->getRecipientName(), ShortText("Bob Jones"));
  // The attached-file subfield counts only with the file-attach attribute.
  EXPECT_EQ(base_->getSubject(), ShortText("Greetings"));
  NetAddress orig, dest;
  base_->getOriginAddress(orig);
  base_->getDestinationAddress(dest);
  EXPECT_EQ(orig, (NetAddress{2, 450, 1, 0}));
  EXPECT_EQ(dest, (NetAddress{2, 450, 2, 5}));
  EXPECT_EQ(base_->getDateText(), ShortText("01-02-24"));
  EXPECT_EQ(base_->getTimeText(), ShortText(" 3:04"));
  EXPECT_TRUE(base_->hasPrivateFlag());
  EXPECT_TRUE(base_->hasCrashFlag());
  EXPECT_FALSE(base_->hasLocalFlag());
  EXPECT_FALSE(base_->hasReceivedFlag());
  EXPECT_FALSE(base_->isMessageDeleted());
  EXPECT_EQ(base_->getMessageCost(), 3);
  EXPECT_EQ(base_->getFirstReplyNumber(), 7);
  EXPECT_EQ(base_->getReplyToNumber(), 0);
}

TEST_F(JamReadTest, ControlSubfieldsComeBeforeTheTextAsControlLines) {
  base_->scanFrom(5);
  base_->loadHeader();
  // The literals before CHRS and FLAGS are split because C and F are hex digits: written in one
  // piece, the \x01 escape would swallow them.
  const std::vector<ShortText> expected = {
      "\x01MSGID: 2:450/1 12ab34cd", "\x01REPLY: 2:450/2 00ff00ff", "\x01PID: Other 1.0",
      "\x01Via 2:450/2 Tosser",      "\x01" "CHRS: CP437 2",      "\x01SEEN-BY: 450/1 2",
      "\x01PATH: 450/2",             "\x01" "FLAGS: DIR",         "Hello Bob.",
      "",                            "Second line"};
  EXPECT_EQ(allLines(), expected);
  // Reading again gives the same, and the visible reader skips the control lines.
  base_->restartText();
  EXPECT_EQ(base_->nextVisibleLine(79), ShortText("Hello Bob."));
}

TEST_F(JamReadTest, FileRequestSubjectAndDatesAfter2038) {
  // Number 6 is passed over by scans, so this lands on 7.
  base_->scanFrom(6);
  base_->loadHeader();
  EXPECT_EQ(base_->getMessageNumber(), 7);
  EXPECT_EQ(base_->getSubject(), ShortText("NODELIST.ZIP"));
  EXPECT_TRUE(base_->hasFileRequestFlag());
  // The year is 2079. Its seconds since 1970 no longer fit a signed 32-bit number, so the date
  // comes out right only if the stored value is taken as unsigned.
  EXPECT_EQ(base_->getDateText(), ShortText("01-02-79"));
  EXPECT_EQ(base_->getTimeText(), ShortText("23:59"));
  EXPECT_EQ(allLines(), (std::vector<ShortText>{"Send it"}));
}

TEST_F(JamReadTest, AddressesAreNotCarriedOverFromTheMessageBefore) {
  // Message 5 has both addresses, so loading it first gives the object something that could leak
  // into message 7.
  base_->scanFrom(5);
  base_->loadHeader();
  base_->scanForward();
  base_->loadHeader();
  ASSERT_EQ(base_->getMessageNumber(), 7);
  // Filled with nines so that a getter which leaves its argument alone fails too; the expected
  // result is an address of zeros.
  NetAddress orig{9, 9, 9, 9}, dest{9, 9, 9, 9};
  base_->getOriginAddress(orig);
  base_->getDestinationAddress(dest);
  EXPECT_EQ(orig, NetAddress{});
  EXPECT_EQ(dest, NetAddress{});
}

TEST_F(JamReadTest, ScansPassOverRemovedRecordsAndRecordsWithoutHeader) {
  std::vector<std::int32_t> forward;
  for (base_->scanFrom(0); base_->scanFound(); base_->scanForward()) {
    base_->loadHeader();
    forward.push_back(base_->getMessageNumber());
  }
  EXPECT_EQ(forward, (std::vector<std::int32_t>{5, 7}));

  std::vector<std::int32_t> backward;
  // 9 is one past the highest number, so the first step back looks at record 8 and the scan goes
  // on down to 7.
  base_->setScanPosition(9);
  for (base_->scanBackward(); base_->scanFound(); base_->scanBackward()) {
    base_->loadHeader();
    backward.push_back(base_->getMessageNumber());
  }
  EXPECT_EQ(backward, (std::vector<std::int32_t>{7, 5}));

  // 8 is the last record and cannot be scanned to, so the search runs off the end instead of
  // falling back to 7.
  base_->scanFrom(8);
  EXPECT_FALSE(base_->scanFound());
}

TEST_F(JamReadTest, AddresseeScanMatchesNameOrAliasInAnyCase) {
  // Message 5 is addressed to Bob Jones, so it is found through the second name although the first
  // does not match.
  std::vector<std::int32_t> found;
  for (base_->startAddresseeScan("SYSOP", "bob jones"); base_->addresseeFound();
       base_->continueAddresseeScan()) {
    base_->loadHeader();
    found.push_back(base_->getMessageNumber());
  }
  EXPECT_EQ(found, (std::vector<std::int32_t>{5, 7}));

  // The empty second name must not count as a match for any message.
  base_->startAddresseeScan("Nobody", "");
  EXPECT_FALSE(base_->addresseeFound());
}

TEST_F(JamReadTest, LastReadMarksAreTheHighestReadNumbers) {
  EXPECT_EQ(base_->readLastReadMark(1), 7);
  EXPECT_EQ(base_->readLastReadMark(9), 5);
  EXPECT_EQ(base_->readLastReadMark(2), 0);
}

TEST_F(JamReadTest, UpdateHeaderRewritesOnlyTheFixedPartInPlace) {
  base_->scanFrom(5);
  base_->loadHeader();
  base_->setReceivedFlag(true);
  base_->updateHeader();
  EXPECT_EQ(base_->lastError(), 0);
  std::string expected = kFixedHeader + kHeader5 + kHeader7;
  // The attribute starts at offset 52 of the header, low byte first. That byte becomes 04
  // (private) + 08 (received) = 0C; crash is 100 and sits in the next byte, which does not change.
  expected[1024 + 52] = '\x0C';  // private, received, crash
  EXPECT_EQ(hexDump(readFile("AREA.JHR")), hexDump(expected));
}

// Other readers go by the header's deleted attribute, or by the index
// record: the removal sets both, in one call.
TEST_F(JamReadTest, RemovalMarksTheIndexRecordAndTheHeaderAndKeepsForeignBytes) {
  base_->scanFrom(7);
  base_->loadHeader();
  ASSERT_EQ(base_->removeMessage(), 0);
  EXPECT_TRUE(base_->isMessageDeleted());
  EXPECT_EQ(base_->countMessages(), 1);

  std::string index = kIndex;
  index.replace(16, 4, fromHex("FFFFFFFF"));  // the header offset stays
  EXPECT_EQ(hexDump(readFile("AREA.JDX")), hexDump(index));
  std::string fixed = kFixedHeader;
  fixed.replace(8, 8, fromHex("08000000 01000000"));  // counter 8, active 1
  // The count check in the last reserved bytes, which were zero: 4 records,
  // counter 8, count 1.
  fixed.replace(1008, 16, fromHex("04000000 08000000 01000000 C0818A13"));
  // Message 7's attributes at 1361 + 52: file request and deleted
  // (00100000 becomes 00100080); nothing else of its header changes.
  std::string header7 = kHeader7;
  ASSERT_EQ(hexDump(header7.substr(52, 4)), hexDump(fromHex("00100000")));
  header7.replace(52, 4, fromHex("00100080"));
  EXPECT_EQ(hexDump(readFile("AREA.JHR")), hexDump(fixed + kHeader5 + header7))
      << "the other reserved bytes survive";

  // Another handle that reads the header sees it removed; removing it
  // again writes nothing.
  auto other = openExisting("AREA");
  other->setScanPosition(7);
  other->loadHeader();
  EXPECT_TRUE(other->isMessageDeleted());
  const std::string jhr = readFile("AREA.JHR");
  other->setScanPosition(7);
  EXPECT_EQ(other->removeMessage(), 0);
  EXPECT_EQ(readFile("AREA.JHR"), jhr);

  base_->scanFrom(1);
  base_->scanForward();
  EXPECT_FALSE(base_->scanFound());
}

TEST_F(JamReadTest, ExistingUpperCaseFilesAreUsedNotShadowed) {
  EXPECT_EQ(base_->createBase(0, 0), kJamBaseExists);
  ASSERT_EQ(saveSimple(*base_, "Ann Smith", "Reply"), 0);
  // On a file system that tells case apart, lower-case files made by the save would show up here
  // as extra names.
  EXPECT_EQ(entries(), (std::vector<std::string>{"AREA.JDT", "AREA.JDX", "AREA.JHR", "AREA.JLR"}));
  // The save above took number 9, one past the old highest number 8.
  base_->writeLastReadMark(9, 9);
  EXPECT_EQ(base_->readLastReadMark(9), 9);
  EXPECT_EQ(readFile("AREA.JDX").size(), 5 * 8u);
}

TEST_F(JamReadTest, TextsClaimedBeyondTheTextFileEndAreNoMessages) {
  // Damaged headers without subfields: message 1 has its text at offset
  // FF000000 (past the file, and past the positive text positions), message 2
  // at offset 5 with a length that runs far past the end of the file,
  // message 3 near the largest position.  None is a whole message (a save
  // whose text never reached the disk looks so, and the next save would put
  // its text where such a header claims one): the scans pass over them, and
  // read by number each gives no text at once, whatever it claims.
  const auto header = [](std::string_view number, std::string_view offset,
                         std::string_view length) {
    return fromHex("4A414D00 0100 0000"
                   "00000000 00000000 FFFFFFFF FFFFFFFF"
                   "00000000 00000000 00000000 00000000 00000000 00000000") +
           fromHex(number) + fromHex("00000000 00000000") + fromHex(offset) + fromHex(length) +
           fromHex("FFFFFFFF 00000000");
  };
  const std::string jhr = fromHex("4A414D00 00000000 00000000 03000000 FFFFFFFF 01000000") +
                          zeros(1000) + header("01000000", "000000FF", "FFFFFF00") +
                          header("02000000", "05000000", "FFFFFFFF") +
                          header("03000000", "F0FFFF7F", "00010000");
  const std::string jdx = fromHex("11111111 00040000"    // 1: header at 1024
                                  "11111111 4C040000"    // 2: header at 1100
                                  "11111111 98040000");  // 3: header at 1176
  dir_.write("DAMAGED.jhr", jhr);
  dir_.write("DAMAGED.jdt", "Skip Hello\rWorld");
  dir_.write("DAMAGED.jdx", jdx);
  dir_.write("DAMAGED.jlr", "");
  {
    // Without the lock nothing is repaired: the readers meet the damage.
    host_.addFault({FaultOp::kLock, "DAMAGED", 1, true, FaultKind::kIoError});
    auto base = openExisting("DAMAGED");
    base->scanFrom(1);
    EXPECT_FALSE(base->scanFound());
    base->setScanPosition(4);
    base->scanBackward();
    EXPECT_FALSE(base->scanFound());
    for (std::int32_t number = 1; number <= 3; ++number) {
      SCOPED_TRACE(number);
      base->setScanPosition(number);
      base->loadHeader();
      ASSERT_EQ(base->getMessageNumber(), number) << "the header itself is whole";
      base->restartText();
      EXPECT_TRUE(base->textEnded());
      EXPECT_EQ(base->nextVisibleLine(79), ShortText());
    }
    host_.clearFaults();
    EXPECT_EQ(readFile("DAMAGED.jhr"), jhr);
    EXPECT_EQ(readFile("DAMAGED.jdx"), jdx);
  }
  // Under the lock the records go, and the headers after the last whole
  // message, as a power cut's leftovers; the count follows.
  auto base = openExisting("DAMAGED");
  EXPECT_EQ(base->repairs(),
            (std::vector<std::string>{
                "DAMAGED.jhr: active count 3 set to 0, the messages the index holds",
                "DAMAGED.jdx: 3 index records at the end cut off (their messages never reached "
                "the disk whole)",
                "DAMAGED.jhr: 228 bytes after the last message header cut off (left by an "
                "interrupted save)"}));
  EXPECT_EQ(readFile("DAMAGED.jdx"), "");
  EXPECT_EQ(readFile("DAMAGED.jhr").size(), 1024u);
  EXPECT_EQ(base->countMessages(), 0);
}

TEST_F(JamReadTest, BaseNumbersBeyondTheSignedNumbersEndTheScans) {
  // Base number 80000000 and no index: the highest number must not wrap
  // round to the largest, or the scans count through two billion numbers.
  dir_.write("HUGE.jhr", fromHex("4A414D00 00000000 00000000 00000000 FFFFFFFF 00000080") +
                             zeros(1000));
  dir_.write("HUGE.jdt", "");
  dir_.write("HUGE.jdx", "");
  auto huge = openExisting("HUGE");
  // The plain sum 80000000 + 0 - 1 is 7FFFFFFF, exactly the value ruled out here. The check is
  // fatal so that the scans below do not start their long count.
  ASSERT_LT(huge->getHighestNumber(), std::numeric_limits<std::int32_t>::max());
  huge->scanFrom(1);
  EXPECT_FALSE(huge->scanFound());
  huge->startAddresseeScan("Sysop", "");
  EXPECT_FALSE(huge->addresseeFound());
  EXPECT_EQ(saveSimple(*huge, "Sysop", "Hello"), kJamNoFreeNumber);
  EXPECT_EQ(readFile("HUGE.jdx"), "");

  // Base number 7FFFFFFE and three records: the first is the largest number
  // there is room for; the scans reach it and end.
  dir_.write("TOP.jhr", fromHex("4A414D00 00000000 00000000 03000000 FFFFFFFF FEFFFF7F") +
                            zeros(1000) +
                            fromHex("4A414D00 0100 0000"
                                    "00000000 00000000 FFFFFFFF FFFFFFFF"
                                    "00000000 00000000 00000000 00000000 00000000 00000000"
                                    "FEFFFF7F"  // message number 7FFFFFFE
                                    "00000000 00000000 00000000 00000000 FFFFFFFF 00000000"));
  dir_.write("TOP.jdt", "");
  // All three records point at the same header, so a scan that went past the first would still
  // load a message and add a number to the list.
  dir_.write("TOP.jdx", fromHex("11111111 00040000 11111111 00040000 11111111 00040000"));
  auto top = openExisting("TOP");
  std::vector<std::int32_t> numbers;
  // The limit of 5 ends the loop if the scan position wraps round and keeps finding records.
  for (top->scanFrom(1); top->scanFound() && numbers.size() < 5; top->scanForward()) {
    top->loadHeader();
    numbers.push_back(top->getMessageNumber());
  }
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{0x7FFFFFFE}));
  EXPECT_EQ(saveSimple(*top, "Sysop", "Hello"), kJamNoFreeNumber);
}

TEST_F(JamReadTest, AnUnreadableHeaderEndsTheAddresseeScanPastIt) {
  auto base = createAndOpen("SCAN");
  ASSERT_EQ(saveSimple(*base, "Other", "One"), 0);
  ASSERT_EQ(saveSimple(*base, "Sysop", "Two"), 0);
  // Message 2 is the one whose index CRC matches; its header read fails.
  host_.addFault({FaultOp::kRead, ".jhr", 1, false, FaultKind::kIoError});
  // The lower-case name still matches "Sysop", as the CRC is taken without regard to case.
  base->startAddresseeScan("sysop", "");
  EXPECT_EQ(base->lastError(), kIoReadFault);
  EXPECT_FALSE(base->addresseeFound()) << "the search must not stand on the unreadable message";
  host_.clearFaults();

  // The same object searches again: one failed read must not keep later scans from finding the
  // message.
  base->startAddresseeScan("sysop", "");
  ASSERT_TRUE(base->addresseeFound());
  base->loadHeader();
  EXPECT_EQ(base->getMessageNumber(), 2);
}

}  // namespace
}  // namespace tavrino::testing
