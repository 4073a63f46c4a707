// Reading a Hudson directory: scans and addressee searches over a directory
// that several boards share, across the read buffers' edges; texts by
// characters and by lines; header updates and counts seen from disk.

#include <string>
#include <vector>

#include "tests/msgbase/hudson/hudson_test_util.h"

namespace tavrino::testing {
namespace {

class HudsonRead : public HudsonFixture {};

TEST_F(HudsonRead, ScansOfASharedDirectoryCrossTheIndexBuffer) {
  // 700 messages on boards 1, 2 and 3 in turn: the index buffer of 250
  // records is refilled twice on the way, in both directions.
  {
    std::vector<std::unique_ptr<HudsonBase>> boards;
    for (int b = 1; b <= 3; ++b) boards.push_back(openBoard(b));
    for (int i = 0; i < 700; ++i) {
      ASSERT_EQ(saveSimple(*boards[i % 3], i % 7 == 0 ? "Sysop" : "All",
                           ShortText("message " + std::to_string(i))), 0);
    }
    // Every fifth message of board 2 removed.
    for (int i = 1; i < 700; i += 15) {
      boards[1]->setScanPosition(i);
      ASSERT_EQ(boards[1]->removeMessage(), 0);
    }
  }
  expectConsistent();
  auto base = openBoard(2);
  std::vector<int> expected;
  for (int i = 1; i < 700; i += 3) {
    if ((i - 1) % 15 != 0) expected.push_back(i + 1);  // numbers run from 1
  }
  std::vector<int> forward;
  for (base->scanFrom(1); base->scanFound(); base->scanForward()) {
    base->loadHeader();
    ASSERT_EQ(base->getAreaNumber(), 2);
    ASSERT_EQ(base->getScanPosition() + 1, base->getMessageNumber());
    forward.push_back(base->getMessageNumber());
    ASSERT_LE(forward.size(), expected.size());
  }
  EXPECT_EQ(forward, expected);
  // From a number in the middle.
  base->scanFrom(500);
  base->loadHeader();
  EXPECT_EQ(base->getMessageNumber(), 500);

  base->setScanPosition(700);
  std::vector<int> backward;
  for (base->scanBackward(); base->scanFound(); base->scanBackward()) {
    base->loadHeader();
    backward.push_back(base->getMessageNumber());
    ASSERT_LE(backward.size(), expected.size());
  }
  EXPECT_EQ(backward, std::vector<int>(expected.rbegin(), expected.rend()));
  // Backward from the board's first message ends the scan.
  base->scanFrom(1);
  base->scanBackward();
  EXPECT_FALSE(base->scanFound());

  // The addressee search reads the to-index 100 records at a time.
  std::vector<int> found;
  for (base->startAddresseeScan("SYSOP", "nobody"); base->addresseeFound();
       base->continueAddresseeScan()) {
    found.push_back(base->getMessageNumber());
    ASSERT_LE(found.size(), expected.size());
  }
  std::vector<int> sysop;
  for (const int number : expected) {
    if ((number - 1) % 7 == 0) sysop.push_back(number);
  }
  EXPECT_EQ(found, sysop);
}

TEST_F(HudsonRead, TextLinesWrapAtBlanksAndEndWithTheText) {
  struct Case {
    const char* name;
    std::string blocks;  // as stored
    std::uint16_t maxLen;
    std::vector<std::pair<std::string, bool>> lines;
  };
  const Case cases[] = {
      {"cut after the last blank", block("hello world again\r"), 10,
       {{"hello ", true}, {"world ", true}, {"again", false}}},
      {"a last line without a carriage return keeps its last character",
       block("one\rtwo"), 79, {{"one", false}, {"two", true}}},
      {"a line across two blocks", block("ab") + block("cd\r"), 79, {{"abcd", false}}},
      {"a 0 ends the text in the middle of a block", block(std::string("ok\r\0gone\r", 9)), 79,
       {{"ok", false}}},
      {"a 0 ends a line", block(std::string("half\0gone\r", 10)), 79, {{"half", true}}},
      {"an empty block in between", block("a") + block("") + block("b\r"), 79, {{"ab", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("msginfo.bbs", fromHex("0100 0100 0100") + std::string("\x01\x00", 2) + zeros(398));
    dir.write("msgidx.bbs", fromHex("0100 01"));
    dir.write("msgtoidx.bbs", counted(36, "All"));
    std::string header = fromHex("0100 0000 0000 0000 0000") + zeros(2) + zeros(14) + fromHex("01");
    header[10] = static_cast<char>(c.blocks.size() / 256);
    header += zeros(187 - header.size());
    dir.write("msghdr.bbs", header);
    dir.write("msgtxt.bbs", c.blocks);
    auto base = openBoard(1, dir.path());
    base->scanFrom(1);
    ASSERT_TRUE(base->scanFound());
    base->loadHeader();
    base->restartText();
    EXPECT_EQ(base->tellTextPosition(), 65537);
    std::vector<std::pair<std::string, bool>> lines;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      const ShortText line = base->nextTextLine(c.maxLen);
      lines.emplace_back(line.str(), base->lineWasWrapped());
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(base->nextTextLine(c.maxLen).str(), "");
    EXPECT_TRUE(base->textEnded());
    EXPECT_EQ(base->nextTextChar(), '\0');
  }
}

TEST_F(HudsonRead, TextsReadAheadAreNotKeptForMessagesThatShowUpLater) {
  {
    auto writer = openBoard(1);
    ASSERT_EQ(saveSimple(*writer, "All", "first"), 0);
    ASSERT_EQ(saveSimple(*writer, "All", "second"), 0);
  }
  // As another writer's save in progress looks: the second text half
  // written, its records not yet there.
  const std::string text = readFile("msgtxt.bbs");
  const std::pair<const char*, std::size_t> records[] = {
      {"msgidx.bbs", 3}, {"msgtoidx.bbs", 36}, {"msghdr.bbs", 187}};
  std::vector<std::string> tails;
  for (const auto& [name, size] : records) {
    const std::string bytes = readFile(name);
    tails.push_back(bytes.substr(size));
    dir_.write(name, bytes.substr(0, size));
  }
  dir_.write("msgtxt.bbs", text.substr(0, 256) + block("sec", 7));

  auto reader = openBoard(1);
  reader->scanFrom(1);
  reader->loadHeader();
  EXPECT_EQ(wholeText(*reader), "first\r");
  // The save completes.
  dir_.write("msgtxt.bbs", text);
  for (std::size_t i = 0; i < tails.size(); ++i) {
    dir_.write(records[i].first, readFile(records[i].first) + tails[i]);
  }
  reader->scanForward();
  ASSERT_TRUE(reader->scanFound());
  reader->loadHeader();
  EXPECT_EQ(wholeText(*reader), "second\r");
}

TEST_F(HudsonRead, TextPositionsLeadBack) {
  auto base = openBoard(1);
  ASSERT_EQ(saveSimple(*base, "All", "first"), 0);
  base->beginNewMessage();
  base->appendText(ShortText(std::string(254, 'x')));
  base->appendLine("yz");
  ASSERT_EQ(base->saveMessage(), 0);
  base->loadHeader();
  base->restartText();
  for (int i = 0; i < 254; ++i) ASSERT_EQ(base->nextTextChar(), 'x');
  EXPECT_EQ(base->nextTextChar(), 'y');
  // 'z' opens the second block.
  const std::int32_t atZ = base->tellTextPosition();
  EXPECT_EQ(base->nextTextChar(), 'z');
  EXPECT_EQ(base->nextTextChar(), '\r');
  EXPECT_EQ(base->nextTextChar(), '\0');
  EXPECT_TRUE(base->textEnded());
  base->seekTextPosition(atZ);
  EXPECT_EQ(base->nextTextChar(), 'z');
}

TEST_F(HudsonRead, UpdatedHeadersMarkTheToIndex) {
  auto base = openBoard(1);
  ASSERT_EQ(saveSimple(*base, "Sysop", "one"), 0);
  ASSERT_EQ(saveSimple(*base, "Sysop", "two"), 0);
  base->setScanPosition(0);
  base->loadHeader();
  base->setReceivedFlag(true);
  base->setSubject("changed");
  base->updateHeader();
  EXPECT_EQ(base->lastError(), 0);
  EXPECT_EQ(readFile("msgtoidx.bbs").substr(0, 36), counted(36, "* Received *"));
  EXPECT_EQ(readFile("msgtoidx.bbs").substr(36), counted(36, "Sysop"));
  EXPECT_EQ(hexDump(readFile("msgidx.bbs")), hexDump(fromHex("0100 01 0200 01")));
  // The search passes over the received message.
  base->startAddresseeScan("sysop", "");
  ASSERT_TRUE(base->addresseeFound());
  EXPECT_EQ(base->getMessageNumber(), 2);
  // No record is made past the end of the files.
  base->setScanPosition(5);
  base->updateHeader();
  EXPECT_NE(base->lastError(), 0);
  expectConsistent();
}

TEST_F(HudsonRead, CountsComeFromDiskAndHeadersFromTheirRecord) {
  auto reader = openBoard(1);
  auto writer = openBoard(1);
  ASSERT_EQ(saveSimple(*writer, "All", "x"), 0);
  EXPECT_EQ(reader->countMessages(), 1);
  // The copy in memory is the one of the last lock.
  EXPECT_EQ(reader->infoMessageCount(), 0);
  ASSERT_TRUE(reader->lockBase());
  EXPECT_EQ(reader->infoMessageCount(), 1);
  ASSERT_TRUE(reader->unlockBase());
  // A header that cannot be read leaves the previous one.
  reader->setScanPosition(0);
  reader->loadHeader();
  EXPECT_EQ(reader->getMessageNumber(), 1);
  reader->setScanPosition(3);
  reader->loadHeader();
  EXPECT_EQ(reader->lastError(), kIoReadFault);
  EXPECT_EQ(reader->getMessageNumber(), 1);
}

}  // namespace
}  // namespace tavrino::testing
