// Known-answer fixtures of the Hudson layout: a small directory of two boards
// written by hand, byte by byte, read back through HudsonBase; and the bytes
// HudsonBase writes compared with hand-written dumps.

#include <array>
#include <string>
#include <vector>

#include "msgbase/hudson/hudson_format.h"
#include "tests/msgbase/hudson/hudson_known_base.h"
#include "tests/msgbase/hudson/hudson_test_util.h"

namespace tavrino::testing {
namespace {

// The hand-written directory of hudson_known_base.h: boards 3 and 7, a
// deleted record, a received one, one out of order.
class HandWrittenBase : public HudsonFixture {
 protected:
  void SetUp() override { writeKnownHudson(dir_); }

  // (header index, number) of every message a forward scan from 1 visits.
  std::vector<std::pair<int, int>> forwardScan(HudsonBase& base) {
    std::vector<std::pair<int, int>> seen;
    for (base.scanFrom(1); base.scanFound(); base.scanForward()) {
      base.loadHeader();
      seen.emplace_back(base.getScanPosition(), base.getMessageNumber());
      if (seen.size() > 10) break;
    }
    return seen;
  }

};

TEST_F(HandWrittenBase, ScansVisitTheBoardsRecordsWhoseNumbersRise) {
  auto board3 = openBoard(3);
  EXPECT_EQ(board3->checkFileSet(), kHudsonFilesConsistent);
  // The deleted record 2 and record 4 (number 5 after 6) are passed over.
  EXPECT_EQ(forwardScan(*board3), (std::vector<std::pair<int, int>>{{0, 1}, {3, 6}}));
  auto board7 = openBoard(7);
  EXPECT_EQ(forwardScan(*board7), (std::vector<std::pair<int, int>>{{1, 2}, {5, 7}}));

  // Backward from past the end: numbers fall strictly, 6 is passed over.
  board3->setScanPosition(6);
  std::vector<int> backward;
  for (board3->scanBackward(); board3->scanFound(); board3->scanBackward()) {
    board3->loadHeader();
    backward.push_back(board3->getMessageNumber());
    if (backward.size() > 10) break;
  }
  EXPECT_EQ(backward, (std::vector<int>{5, 1}));

  std::array<std::uint16_t, 200> highest{};
  board3->highestNumbersByBoard(highest);
  EXPECT_EQ(highest[2], 6);
  EXPECT_EQ(highest[6], 7);
  EXPECT_EQ(highest[0], 0);
  EXPECT_EQ(board3->countMessages(), 5);
  EXPECT_EQ(board3->getHighestNumber(), 7);
  EXPECT_EQ(board3->infoLowestNumber(), 1);
  EXPECT_EQ(board3->indexRecordCount(), 6u);
}

TEST_F(HandWrittenBase, HeadersAndTextsReadAsWritten) {
  auto base = openBoard(3);
  base->setScanPosition(3);
  base->loadHeader();
  ASSERT_EQ(base->lastError(), 0);
  EXPECT_EQ(base->getMessageNumber(), 6);
  EXPECT_EQ(base->getReplyToNumber(), 1);
  EXPECT_EQ(base->getSenderName().str(), "Dave");
  EXPECT_EQ(base->getRecipientName().str(), "Sysop");
  EXPECT_EQ(base->getSubject().str(), "received");
  EXPECT_EQ(base->getTimeText().str(), "23:59");
  EXPECT_EQ(base->getDateText().str(), "01-02-27");
  EXPECT_EQ(base->getMessageCost(), 5);
  EXPECT_EQ(base->getAreaNumber(), 3);
  // 0x58: private, received, local; 0x09: kill/sent, crash.
  EXPECT_TRUE(base->hasPrivateFlag());
  EXPECT_TRUE(base->hasReceivedFlag());
  EXPECT_TRUE(base->hasLocalFlag());
  EXPECT_TRUE(base->hasKillSentFlag());
  EXPECT_TRUE(base->hasCrashFlag());
  EXPECT_FALSE(base->hasSentFlag());
  EXPECT_FALSE(base->isMessageDeleted());
  NetAddress orig, dest;
  base->getOriginAddress(orig);
  base->getDestinationAddress(dest);
  EXPECT_EQ(addressText(orig).str(), "2:5020/1");
  EXPECT_EQ(addressText(dest).str(), "2:250/7");
  // The closing 0 ends the text; the bytes after it are never delivered.
  EXPECT_EQ(wholeText(*base), "Hi\r");
  base->restartText();
  EXPECT_EQ(base->nextTextLine(79).str(), "Hi");
  EXPECT_EQ(base->nextTextLine(79).str(), "");
  EXPECT_TRUE(base->textEnded());

  base->setScanPosition(4);
  base->loadHeader();
  EXPECT_EQ(base->getSubject().str(), "two blocks");
  EXPECT_EQ(wholeText(*base), "abcdef\r");
  base->setScanPosition(2);
  base->loadHeader();
  EXPECT_TRUE(base->isMessageDeleted());
}

TEST_F(HandWrittenBase, AddresseeSearchesStayOnTheBoardAndSkipReceived) {
  const auto found = [&](int board, const char* name, const char* alias) {
    auto base = openBoard(board);
    std::vector<int> numbers;
    for (base->startAddresseeScan(name, alias); base->addresseeFound();
         base->continueAddresseeScan()) {
      numbers.push_back(base->getMessageNumber());
      if (numbers.size() > 10) break;
    }
    return numbers;
  };
  // Record 3 reads "* Received *", record 2 "* Deleted *": neither matches.
  EXPECT_EQ(found(3, " sysop ", ""), (std::vector<int>{1, 5}));
  EXPECT_EQ(found(7, "nobody", "SYSOP"), (std::vector<int>{2, 7}));
  EXPECT_EQ(found(3, "* received *", ""), (std::vector<int>{}));
  EXPECT_EQ(found(3, "", ""), (std::vector<int>{}));
}

TEST_F(HandWrittenBase, ASaveAppendsAfterTheExistingRecords) {
  {
    auto base = openBoard(7);
    ASSERT_EQ(saveSimple(*base, "All", "New"), 0);
    EXPECT_EQ(base->getMessageNumber(), 8);
    EXPECT_EQ(base->getScanPosition(), 6);
  }
  // The existing files keep their names; the new records follow the old.
  EXPECT_EQ(hexDump(readFile("MSGIDX.BBS").substr(18)), hexDump(fromHex("0800 07")));
  EXPECT_EQ(le16At(readFile("MsgHdr.Bbs"), 6 * 187 + 8), 7);  // first block
  EXPECT_EQ(readFile("msgtxt.BBS").size(), 8u * 256);
  const std::string info = readFile("MSGINFO.BBS");
  EXPECT_EQ(hexDump(info.substr(0, 6)), hexDump(fromHex("0100 0800 0600")));
  EXPECT_EQ(le16At(info, 6 + 2 * 6), 3);
  expectConsistent();
}

// One echomail message with every header field set, saved into board 5 of a
// fresh directory; each file compared with its hand-written dump.
TEST_F(HudsonFixture, SavedBytesMatchTheLayout) {
  {
    auto base = openBoard(5);
    base->beginNewMessage();
    base->appendLine("Hi");
    base->setSenderName("Sysop");
    base->setRecipientName("Alice");
    base->setSubject("Hello");
    base->setDateText("03-07-26");
    base->setTimeText("9:05");
    base->setOriginAddress(NetAddress{300, 5020, 1, 0});
    base->setDestinationAddress(NetAddress{2, 250, 7, 0});
    base->setReplyToNumber(0x11234);
    base->setMessageCost(25);
    base->setPrivateFlag(true);
    base->setLocalFlag(true);
    base->setCrashFlag(true);
    base->setKillSentFlag(true);
    base->setAreaKind(kAreaKindEchomail);
    base->setExportPending(true);
    ASSERT_EQ(base->saveMessage(), 0);
    ASSERT_EQ(base->closeBase(), 0);
  }
  std::string info = fromHex("0100 0100 0100") + zeros(400);
  info[6 + 2 * 4] = 1;  // board 5
  EXPECT_EQ(hexDump(readFile("msginfo.bbs")), hexDump(info));
  EXPECT_EQ(hexDump(readFile("msgidx.bbs")), hexDump(fromHex("0100 05")));
  EXPECT_EQ(hexDump(readFile("msgtoidx.bbs")), hexDump(fromHex("05 416C696365") + zeros(30)));
  const std::string expectedHeader =
      fromHex(
          // number reply  first  unused block  count  dnet   dnode  onet   onode  dz oz
          "0100   3412   0000   0000   0000   0100   FA00   0700   9C13   0100   02 2C"
          // cost  ma na board  time "09:05"       date "03-07-26"
          "1900   68 09 05     05 30393A3035     08 30332D30372D3236"
          // recipient "Alice", sender "Sysop", subject "Hello"
          "05 416C696365") +
      zeros(30) + fromHex("05 5379736F70") + zeros(30) + fromHex("05 48656C6C6F") + zeros(67);
  EXPECT_EQ(hexDump(readFile("msghdr.bbs")), hexDump(expectedHeader));
  EXPECT_EQ(hexDump(readFile("msgtxt.bbs")), hexDump(fromHex("03 48690D") + zeros(252)));
  EXPECT_EQ(hexDump(readFile("echomail.bbs")), hexDump(fromHex("0000")));
  EXPECT_FALSE(dir_.exists("netmail.bbs"));
}

TEST(HudsonRecords, EncodeAndDecodeFieldByField) {
  hudson::IndexRecord index{0x1234, 200};
  std::array<std::uint8_t, 3> indexBytes{};
  index.encodeTo(indexBytes.data());
  EXPECT_EQ(indexBytes, (std::array<std::uint8_t, 3>{0x34, 0x12, 0xC8}));

  hudson::LastReadRecord lastRead;
  lastRead.marks[0] = 0x0102;
  lastRead.marks[199] = 0xFFFE;
  std::array<std::uint8_t, 400> lastReadBytes{};
  lastRead.encodeTo(lastReadBytes.data());
  EXPECT_EQ(lastReadBytes[0], 0x02);
  EXPECT_EQ(lastReadBytes[1], 0x01);
  EXPECT_EQ(lastReadBytes[398], 0xFE);
  EXPECT_EQ(lastReadBytes[399], 0xFF);

  // A length byte beyond its field takes what the field holds, and texts
  // longer than the field are cut to it.
  std::array<std::uint8_t, 6> time{0xFF, '1', '2', ':', '3', '4'};
  EXPECT_EQ(hudson::decodeCounted(time.data(), time.size()).str(), "12:34");
  hudson::encodeCounted(time.data(), time.size(), "123456789");
  EXPECT_EQ(time, (std::array<std::uint8_t, 6>{5, '1', '2', '3', '4', '5'}));
}

}  // namespace
}  // namespace tavrino::testing
