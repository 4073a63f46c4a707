// Opening, creating, locking and saving into a Hudson directory.

#include <cerrno>
#include <string>
#include <vector>

#include "base/shared_file.h"
#include "msgbase/checking.h"
#include "tests/msgbase/hudson/hudson_test_util.h"

namespace tavrino::testing {
namespace {

// Saves, removes, locks and marks messages through a base object, then checks the raw bytes that
// end up in the directory's files. A message runs from beginNewMessage through the append calls
// and setters to saveMessage, and the result is read back through the scratch directory or a
// second base. Bases on one directory share state through its files, above all the counters of the
// info record, which a lock guards during a save. Several tests finish with expectConsistent,
// which holds the record files and the counters against each other.
class HudsonWrite : public HudsonFixture {};

// The used lengths of the text blocks of header record n.
std::vector<int> blockLengths(const std::string& headers, const std::string& text, int n) {
  // The 187-byte header keeps the number of its first text block at offset 8 and the block count
  // at offset 10. Record n must exist in headers, since le16At checks no bounds.
  const std::size_t first = le16At(headers, 187 * static_cast<std::size_t>(n) + 8);
  const std::size_t count = le16At(headers, 187 * static_cast<std::size_t>(n) + 10);
  std::vector<int> lengths;
  // The second condition stops at the end of the text, so a header that claims more blocks than
  // are stored gives a shorter list and a failed comparison instead of a read past the string.
  for (std::size_t b = first; b < first + count && 256 * b < text.size(); ++b) {
    lengths.push_back(static_cast<unsigned char>(text[256 * b]));
  }
  return lengths;
}

TEST_F(HudsonWrite, OpeningAnEmptyDirectoryCreatesTheFiveFiles) {
  const std::string nested = dir_.path() + "a/b/";
  auto base = openBoard(1, nested);
  EXPECT_EQ(base->infoLowestNumber(), 1);
  EXPECT_EQ(base->getHighestNumber(), 0);
  EXPECT_EQ(base->infoMessageCount(), 0);
  ASSERT_EQ(base->closeBase(), 0);
  // A new base starts with lowest number 1 and zeros for the highest number, the total and the 200
  // board counters: 6 + 2 * 200 = 406 bytes.
  std::string info = fromHex("0100 0000 0000") + zeros(400);
  EXPECT_EQ(dir_.read("a/b/msginfo.bbs"), info);
  for (const char* name : {"a/b/msgidx.bbs", "a/b/msgtoidx.bbs", "a/b/msghdr.bbs",
                           "a/b/msgtxt.bbs"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(dir_.exists(name));
    EXPECT_EQ(dir_.read(name), "");
  }
  // Creating over a base would truncate its files.
  EXPECT_EQ(makeBase(1, nested)->createBase(0, 0), kHudsonBaseExists);
}

TEST_F(HudsonWrite, InconsistentFilesAreRefusedAndLeftAlone) {
  const std::string info = fromHex("0100 0000 0000") + zeros(400);
  // Damage that no interrupted writer and no power cut leaves.
  const std::vector<std::pair<const char*, std::string>> files = {
      {"msginfo.bbs", info + '\0'}, {"msgidx.bbs", ""}, {"msgtoidx.bbs", ""},
      {"msghdr.bbs", ""}, {"msgtxt.bbs", ""}};
  ScratchDir dir;
  for (const auto& [name, bytes] : files) dir.write(name, bytes);
  auto base = makeBase(1, dir.path());
  EXPECT_EQ(base->checkFileSet(), kHudsonFilesInconsistent);
  EXPECT_EQ(base->openBase(), kHudsonInconsistent);
  EXPECT_EQ(saveSimple(*base, "All", "x"), kIoBadHandle);
  for (const auto& [name, bytes] : files) EXPECT_EQ(dir.read(name), bytes) << name;
}

// What a power cut leaves when it kept some names of a creation and not
// others, or some writes and not others (zeros where a later write was
// kept): the records that are not whole go, the info record is counted
// anew, and the base takes a save under number 1.
TEST_F(HudsonWrite, WhatAPowerCutLeftOfANewBaseIsRepaired) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> files;
    std::vector<std::string> repairs;
  };
  const std::string info = fromHex("0100 0000 0000") + zeros(400);
  const Case cases[] = {
      {"only the info file",
       {{"MSGINFO.BBS", info}},
       {"MSGINFO.BBS: the files of a creation cut short completed (msgidx.bbs, msgtoidx.bbs, "
        "msgtxt.bbs, msghdr.bbs made)"}},
      {"the index two records short, records of zeros",
       {{"msginfo.bbs", info}, {"msgidx.bbs", zeros(3)}, {"msgtoidx.bbs", zeros(108)},
        {"msghdr.bbs", zeros(561)}, {"msgtxt.bbs", ""}},
       {"msgidx.bbs: 1 index record beyond the last whole message cut off",
        "msgtoidx.bbs: 3 to-index records beyond the last whole message cut off",
        "msghdr.bbs: 3 header records beyond the last whole message cut off"}},
      {"a short info record before records of zeros",
       {{"msginfo.bbs", info.substr(0, 405)}, {"msgidx.bbs", zeros(3)},
        {"msgtoidx.bbs", zeros(36)}, {"msghdr.bbs", zeros(187)}, {"msgtxt.bbs", ""}},
       {"msginfo.bbs: the info record, found in part, written anew",
        "msgidx.bbs: 1 index record beyond the last whole message cut off",
        "msgtoidx.bbs: 1 to-index record beyond the last whole message cut off",
        "msghdr.bbs: 1 header record beyond the last whole message cut off"}},
      {"records of zeros and no info file",
       {{"msgidx.bbs", zeros(3)}, {"msgtoidx.bbs", zeros(36)}, {"msghdr.bbs", zeros(187)},
        {"msgtxt.bbs", ""}},
       {"msginfo.bbs: the files of a creation cut short completed (msginfo.bbs made)",
        "msgidx.bbs: 1 index record beyond the last whole message cut off",
        "msgtoidx.bbs: 1 to-index record beyond the last whole message cut off",
        "msghdr.bbs: 1 header record beyond the last whole message cut off"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
    auto base = makeBase(1, dir.path());
    ASSERT_EQ(base->openBase(), 0);
    EXPECT_EQ(base->repairs(), c.repairs);
    EXPECT_EQ(dir.names().size(), 5u);
    for (const char* name : {"msgidx.bbs", "msgtoidx.bbs", "msghdr.bbs", "msgtxt.bbs"}) {
      EXPECT_EQ(host_.fileSize(dir.path() + name), 0) << name;
    }
    ASSERT_EQ(saveSimple(*base, "All", "x"), 0);
    EXPECT_EQ(base->getMessageNumber(), 1);
    ASSERT_EQ(base->closeBase(), 0);
    InspectReport report;
    EXPECT_EQ(inspectBase(host_, ShortText("H001" + dir.path()), report), InspectOutcome::kClean);
  }
}

// What a creation cut short leaves is completed by the next open, which
// says so.
TEST_F(HudsonWrite, ACreationCutShortIsCompleted) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> files;
    std::string repair;
  };
  const Case cases[] = {
      {"record files and no info file",
       {{"MSGIDX.BBS", ""}, {"msgtoidx.bbs", ""}},
       "msginfo.bbs: the files of a creation cut short completed (msginfo.bbs, msgtxt.bbs, "
       "msghdr.bbs made)"},
      {"an empty info file", {{"msgidx.bbs", ""}, {"msgtoidx.bbs", ""}, {"msghdr.bbs", ""},
                              {"msgtxt.bbs", ""}, {"msginfo.bbs", ""}},
       "msginfo.bbs: the info record of a creation cut short written whole"},
      {"half an info record", {{"msgidx.bbs", ""}, {"msgtoidx.bbs", ""}, {"msghdr.bbs", ""},
                               {"msgtxt.bbs", ""}, {"msginfo.bbs", fromHex("0100") + zeros(201)}},
       "msginfo.bbs: the info record of a creation cut short written whole"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
    auto base = makeBase(1, dir.path());
    ASSERT_EQ(base->openBase(), 0);
    EXPECT_EQ(base->repairs(), std::vector<std::string>{c.repair});
    EXPECT_EQ(dir.read("msginfo.bbs"), fromHex("0100 0000 0000") + zeros(400));
    // A file found under another spelling keeps it; none is made twice.
    EXPECT_EQ(dir.names().size(), 5u);
    ASSERT_EQ(saveSimple(*base, "All", "x"), 0);
    EXPECT_EQ(base->getMessageNumber(), 1);
  }
}

// A location is three characters of board number followed directly by the directory. Boards run
// from 1 to 200, the size of the counter table, and blanks around the digit are accepted, so " 7 "
// opens board 7.
TEST_F(HudsonWrite, BoardsOutsideTheTablesAreRefused) {
  struct Case {
    const char* board;
    ResultCode result;
  };
  const Case cases[] = {{"000", kHudsonBadBoard}, {"201", kHudsonBadBoard},
                        {"abc", kHudsonBadBoard}, {"-01", kHudsonBadBoard},
                        {" 7 ", 0},               {"200", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.board);
    ScratchDir dir;
    HudsonBase base(host_);
    base.setLocation(ShortText(c.board + dir.path()));
    EXPECT_EQ(base.openBase(), c.result);
    // No counter or last-read entry is written for a board that has none.
    base.writeLastReadMark(0, 5);
    EXPECT_EQ(dir.exists("lastread.bbs"), c.result == 0);
    EXPECT_EQ(dir.exists("msginfo.bbs"), c.result == 0);
  }
}

TEST_F(HudsonWrite, TheWholeDirectoryIsKeptAndGetsItsSeparator) {
  // Far longer than the 50 characters a DOS program kept.
  const std::string deep = dir_.path() + std::string(60, 'd') + "/" + std::string(60, 'e');
  {
    auto base = openBoard(9, deep);
    ASSERT_EQ(saveSimple(*base, "All", "deep"), 0);
  }
  EXPECT_EQ(dir_.read(std::string(60, 'd') + "/" + std::string(60, 'e') + "/msgidx.bbs"),
            fromHex("0100 09"));
}

TEST_F(HudsonWrite, TextsAreStoredInBlocksAndNeverCut) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<int> lengths;
  };
  // The save adds a carriage return to the 20000 characters, which makes 20001. 78 full blocks of
  // 255 hold 19890 of them and the last block takes the remaining 111.
  std::vector<int> long20000(78, 255);
  long20000.push_back(20001 - 78 * 255);
  const Case cases[] = {
      {"600 characters without a carriage return", std::string(600, 'a'), {255, 255, 91}},
      {"255 characters and a carriage return", std::string(255, 'b') + "\r", {255, 1}},
      {"nothing at all", "", {0}},
      {"line feeds and soft returns are kept", "x\r\n\x8D", {4}},
      {"20000 characters: more than 64 blocks", std::string(20000, 'c'), long20000},
  };
  // Counts the saved records. Nothing is removed and no other board writes here, so the n-th case
  // is record n, both for blockLengths and for setScanPosition.
  int n = 0;
  auto base = openBoard(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base->beginNewMessage();
    base->appendText(ShortText());
    // The text goes in as pieces of 200, which do not line up with the 255 characters of a block,
    // so pieces have to be joined across block edges.
    for (std::size_t at = 0; at < c.text.size(); at += 200) {
      base->appendText(ShortText(c.text.substr(at, 200)));
    }
    ASSERT_EQ(base->saveMessage(), 0);
    EXPECT_EQ(blockLengths(readFile("msghdr.bbs"), readFile("msgtxt.bbs"), n), c.lengths);
    base->setScanPosition(n++);
    base->loadHeader();
    // A text that is empty or already ends in a carriage return or soft return is stored as it is;
    // any other gets one carriage return. That is why 600 characters fill 255 + 255 + 91 and not
    // 90.
    const bool ended = c.text.empty() || c.text.back() == '\r' || c.text.back() == '\x8D';
    EXPECT_EQ(wholeText(*base), ended ? c.text : c.text + "\r");
  }
  expectConsistent();
}

// The received flag is 0x10, so pending netmail is expected as 0x06 | 0x10 = 0x16. A local message
// marked pending gets neither an attribute bit nor a list entry, though isExportPending still
// reports what was set.
TEST_F(HudsonWrite, AreaKindsSetTheAttributesAndTheExportLists) {
  struct Case {
    std::uint16_t kind;
    bool pending;
    std::uint8_t attributes;
    const char* exportFile;
  };
  const Case cases[] = {
      {kAreaKindLocal, true, 0x00, nullptr},
      {kAreaKindEchomail, false, 0x00, nullptr},
      {kAreaKindEchomail, true, 0x20, "echomail.bbs"},
      {kAreaKindNetmail, false, 0x04, nullptr},
      {kAreaKindNetmail, true, 0x06, "netmail.bbs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " pending " << c.pending);
    ScratchDir dir;
    // An existing list keeps its records; new ones follow in order.
    if (c.exportFile != nullptr) dir.write(c.exportFile == std::string("echomail.bbs")
                                               ? "EchoMail.Bbs" : "NetMail.Bbs", fromHex("0900"));
    auto base = openBoard(2, dir.path());
    for (int i = 0; i < 2; ++i) {
      base->beginNewMessage();
      // Bits the kind decides are set or cleared whatever was there.
      base->setReceivedFlag(true);
      base->appendLine("x");
      base->setAreaKind(c.kind);
      base->setExportPending(c.pending);
      ASSERT_EQ(base->saveMessage(), 0);
    }
    const std::string headers = dir.read("msghdr.bbs");
    // Offset 24 of a header is the attribute byte; adding 187 picks the second of the two saved
    // messages.
    EXPECT_EQ(static_cast<unsigned char>(headers[187 + 24]), c.attributes | 0x10);
    EXPECT_EQ(base->isExportPending(), c.pending);
    if (c.exportFile == nullptr) {
      EXPECT_FALSE(dir.exists("echomail.bbs") || dir.exists("netmail.bbs"));
    } else {
      // Export lists hold 16-bit record positions, not message numbers: the two messages are
      // numbered 1 and 2 but listed as 0 and 1 after the old entry 9. Reading under the mixed-case
      // name shows that the existing file was extended.
      EXPECT_EQ(hexDump(dir.read(c.exportFile == std::string("echomail.bbs") ? "EchoMail.Bbs"
                                                                              : "NetMail.Bbs")),
                hexDump(fromHex("0900 0000 0100")));
    }
  }
}

// The points go into the text as control lines, each on a line of its own
// whatever the text before them ends with (a point glued to the end of the
// last line is lost to every reader).
TEST_F(HudsonWrite, AddressesZonesAndPoints) {
  const std::string points = std::string("\x01TOPT 3\r\x01" "FMPT 12\r");
  const struct {
    const char* name;
    std::string text;    // appended before the addresses are set
    std::string stored;  // the first block: its length byte and text
  } cases[] = {
      {"a text that ends its last line", "Body\r", "\x16" "Body\r" + points},
      {"a last line without its carriage return", "Body", "\x16" "Body\r" + points},
      {"a last line ended by CR LF", "Body\r\n", "\x17" "Body\r\n" + points},
      {"no text", "", "\x11" + points},
  };
  // Message k (from 1) of board 4 has its one block at 256 (k - 1).
  std::size_t at = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto base = openBoard(4);
    base->beginNewMessage();
    base->appendText(ShortText(c.text));
    base->setOriginAddress(NetAddress{2, 5020, 1, 0});
    base->setDestinationAddress(NetAddress{300, 250, 7, 3});
    base->setOriginAddress(NetAddress{2, 5020, 1, 12});
    ASSERT_EQ(base->saveMessage(), 0);
    // Point 0 adds nothing; the others at the end of the text as they come.
    EXPECT_EQ(hexDump(readFile("msgtxt.bbs").substr(at, c.stored.size())), hexDump(c.stored));
    auto reader = openBoard(4);
    reader->scanFrom(static_cast<std::int32_t>(at / 256 + 1));
    reader->loadHeader();
    at += 256;
    NetAddress orig, dest;
    reader->getOriginAddress(orig);
    reader->getDestinationAddress(dest);
    EXPECT_EQ(addressText(orig).str(), "2:5020/1.12");
    EXPECT_EQ(addressText(dest).str(), "44:250/7.3");
  }
  EXPECT_EQ(static_cast<unsigned char>(readFile("msghdr.bbs")[20]), 44);  // 300 & 0xFF
}

// The results agree with filling short texts with zeros on the left, cutting long ones, and
// setting the separators at fixed places. "905" becomes "00905" and then "00:05", losing the 9 to
// the colon; "3 7 26" becomes "003 7 26" and then "00- 7-26".
TEST_F(HudsonWrite, DateAndTimeTextsAreNormalised) {
  struct Case {
    const char* date;
    const char* time;
    const char* storedDate;
    const char* storedTime;
  };
  const Case cases[] = {
      {"03-07-26", "9:05", "03-07-26", "09:05"},
      {"03-07-2026", "09:05:30", "03-07-20", "09:05"},
      {"3 7 26", "905", "00- 7-26", "00:05"},
  };
  auto base = openBoard(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    base->beginNewMessage();
    // beginNewMessage has to clear what the case before it set, or these defaults would fail from
    // the second round on.
    EXPECT_EQ(base->getDateText().str(), "00-00-00");
    EXPECT_EQ(base->getTimeText().str(), "00:00");
    EXPECT_EQ(base->getSubject().str(), "* Blank *");
    base->setDateText(c.date);
    base->setTimeText(c.time);
    EXPECT_EQ(base->getDateText().str(), c.storedDate);
    EXPECT_EQ(base->getTimeText().str(), c.storedTime);
  }
}

TEST_F(HudsonWrite, TheLockCoversBothAgreedBytesAndIsTakenOnce) {
  auto base = openBoard(1);
  host_.addFault({.op = FaultOp::kLock, .pathPart = "msginfo", .nth = 1000000});
  host_.addFault({.op = FaultOp::kWrite, .pathPart = "msginfo", .nth = 1000000});
  ASSERT_TRUE(base->lockBase());
  ASSERT_TRUE(base->lockBase());
  // Other software locks byte 407, writers of this format byte 406: both
  // are refused while the lock is held.
  for (const std::uint32_t byte : {406u, 407u}) {
    SCOPED_TRACE(byte);
    std::unique_ptr<File> other;
    ASSERT_EQ(systemHost().openFile(dir_.file("msginfo.bbs"), OpenMode::kReadWrite, other), 0);
    EXPECT_EQ(other->lockRange(byte, 1), kIoLockViolation);
  }
  // Locks nest: the inner unlock only counts.
  ASSERT_TRUE(base->unlockBase());
  EXPECT_EQ(host_.callsSeen(0), 1);
  ASSERT_TRUE(base->unlockBase());
  EXPECT_EQ(host_.callsSeen(0), 2);  // one lock, one release
  EXPECT_EQ(host_.callsSeen(1), 1);  // the info record written once
  // While another writer holds either byte, a save waits, gives up with
  // code 5, and stores nothing.
  for (const std::uint32_t byte : {406u, 407u}) {
    SCOPED_TRACE(byte);
    std::unique_ptr<File> other;
    ASSERT_EQ(systemHost().openFile(dir_.file("msginfo.bbs"), OpenMode::kReadWrite, other), 0);
    EXPECT_EQ(other->lockRange(byte, 1), 0);
    const unsigned slept = host_.sleptMilliseconds();
    EXPECT_EQ(saveSimple(*base, "All", "blocked"), kHudsonLockFailed);
    EXPECT_GT(host_.sleptMilliseconds(), slept);
    EXPECT_EQ(readFile("msgidx.bbs"), "");
    EXPECT_EQ(other->unlockRange(byte, 1), 0);
  }
  EXPECT_EQ(saveSimple(*base, "All", "free"), 0);
}

TEST_F(HudsonWrite, ACallerHeldLockSpansSeveralSaves) {
  auto base = openBoard(3);
  auto other = openBoard(3);
  ASSERT_TRUE(base->lockBase());
  ASSERT_EQ(saveSimple(*base, "All", "one"), 0);
  ASSERT_EQ(saveSimple(*base, "All", "two"), 0);
  // The info record goes out only at the caller's unlock.
  EXPECT_EQ(other->countMessages(), 0);
  // Meanwhile a reader opens the base as it stands, without waiting for
  // the lock and without taking the messages for those of a writer killed
  // before its info record.
  const unsigned slept = host_.sleptMilliseconds();
  auto reader = openBoard(3);
  EXPECT_EQ(host_.sleptMilliseconds(), slept);
  EXPECT_EQ(reader->repairs(), std::vector<std::string>{});
  reader->scanFrom(1);
  EXPECT_TRUE(reader->scanFound());
  ASSERT_TRUE(base->unlockBase());
  EXPECT_EQ(other->countMessages(), 2);
  ASSERT_EQ(saveSimple(*other, "All", "three"), 0);
  EXPECT_EQ(other->getMessageNumber(), 3);
  expectConsistent();
}

TEST_F(HudsonWrite, AFailedSaveUnderTheCallersLockLeavesTheCountersAsTheyWere) {
  auto base = openBoard(3);
  ASSERT_TRUE(base->lockBase());
  ASSERT_EQ(saveSimple(*base, "All", "one"), 0);
  // The first write to the to-index from here on fails, in the middle of storing the second
  // message.
  host_.addFault({.op = FaultOp::kWrite, .pathPart = "msgtoidx", .nth = 1});
  EXPECT_EQ(saveSimple(*base, "All", "two"), kIoDiskFull);
  ASSERT_EQ(saveSimple(*base, "All", "three"), 0);
  // The failed save gives its number back: "three" gets 2, not 3.
  EXPECT_EQ(base->getMessageNumber(), 2);
  // The lock stays the caller's until it lets go.
  EXPECT_EQ(base->countMessages(), 0);
  ASSERT_TRUE(base->unlockBase());
  EXPECT_EQ(base->countMessages(), 2);
  expectConsistent();
}

// The saves alternate between boards, so record 0 is number 1 on board 6, record 1 is number 2 on
// board 8 and record 2 is number 3 on board 6.
TEST_F(HudsonWrite, RemovalLowersTheCountersButNeverTheNumbers) {
  auto base = openBoard(6);
  auto neighbour = openBoard(8);
  ASSERT_EQ(saveSimple(*base, "All", "one"), 0);
  ASSERT_EQ(saveSimple(*neighbour, "All", "other board"), 0);
  ASSERT_EQ(saveSimple(*base, "All", "two"), 0);
  base->setScanPosition(0);
  ASSERT_EQ(base->removeMessage(), 0);
  EXPECT_TRUE(base->isMessageDeleted());
  // A second removal of the same message changes nothing.
  ASSERT_EQ(base->removeMessage(), 0);
  expectConsistent();
  const std::string info = readFile("msginfo.bbs");
  EXPECT_EQ(le16At(info, 4), 2);                // messages
  EXPECT_EQ(le16At(info, 6 + 2 * 5), 1);        // board 6
  EXPECT_EQ(le16At(info, 6 + 2 * 7), 1);        // board 8
  // Only the number is replaced by the deleted mark; the board byte stays in the index record.
  EXPECT_EQ(hexDump(readFile("msgidx.bbs").substr(0, 3)), hexDump(fromHex("FFFF 06")));
  EXPECT_EQ(readFile("msgtoidx.bbs").substr(0, 36), counted(36, "* Deleted *"));
  EXPECT_EQ(static_cast<unsigned char>(readFile("msghdr.bbs")[24]) & 0x01, 0x01);
  ASSERT_EQ(saveSimple(*base, "All", "three"), 0);
  // The highest number stays 3 after the removal, so the new message gets 4 and number 1 is not
  // given out again.
  EXPECT_EQ(base->getMessageNumber(), 4);

  // Counters already at 0 (written so by other software) stay at 0.
  std::string zeroed = readFile("msginfo.bbs");
  zeroed[4] = zeroed[5] = 0;
  zeroed[6 + 2 * 5] = 0;
  dir_.write("msginfo.bbs", zeroed);
  // Record 2 is message 3 of board 6, still live. Taking 1 from a 16-bit counter at 0 would wrap
  // to 65535.
  base->setScanPosition(2);
  ASSERT_EQ(base->removeMessage(), 0);
  EXPECT_EQ(le16At(readFile("msginfo.bbs"), 4), 0);
  EXPECT_EQ(le16At(readFile("msginfo.bbs"), 6 + 2 * 5), 0);
}

TEST_F(HudsonWrite, TornRecordsAtTheEndsAreOverwritten) {
  auto base = openBoard(1);
  ASSERT_EQ(saveSimple(*base, "All", "one"), 0);
  // What a writer that died in the middle of its writes leaves behind.
  for (const auto& [name, torn] : {std::pair{"msgtxt.bbs", 100}, std::pair{"msghdr.bbs", 50},
                                   std::pair{"msgtoidx.bbs", 10}, std::pair{"msgidx.bbs", 2}}) {
    dir_.write(name, readFile(name) + std::string(static_cast<std::size_t>(torn), 'x'));
  }
  // The new record must start at the last whole record boundary: the text file has 256 + 100
  // bytes, so the block goes to 256 and the file ends at 512. Appending at the real end would
  // shift this and later records.
  ASSERT_EQ(saveSimple(*base, "All", "two"), 0);
  EXPECT_EQ(readFile("msgtxt.bbs").size(), 2u * 256);
  EXPECT_EQ(readFile("msghdr.bbs").size(), 2u * 187);
  EXPECT_EQ(readFile("msgidx.bbs").size(), 2u * 3);
  expectConsistent();
  base->setScanPosition(1);
  base->loadHeader();
  EXPECT_EQ(base->getMessageNumber(), 2);
  EXPECT_EQ(wholeText(*base), "two\r");
}

TEST_F(HudsonWrite, NumbersAndCountersThatWouldNotFitAreRefused) {
  auto base = openBoard(1);
  std::string info = readFile("msginfo.bbs");
  info[2] = '\xFE';  // highest 0xFFFE: the next would be the deleted mark
  info[3] = '\xFF';
  dir_.write("msginfo.bbs", info);
  EXPECT_EQ(saveSimple(*base, "All", "x"), kIoDiskFull);
  EXPECT_EQ(readFile("msgidx.bbs"), "");
  EXPECT_EQ(readFile("msginfo.bbs"), info);
  // The detail line says why, not "disk full"; until the next host error.
  EXPECT_EQ(hostReason(kIoDiskFull), "the base can number no more messages");
  (void)dosErrorFromErrno(ENOSPC, IoOp::kWrite);
  EXPECT_EQ(hostReason(kIoDiskFull), "No space left on device");
}

TEST_F(HudsonWrite, AFullTextFileIsRefused) {
  auto base = openBoard(1);
  {
    std::unique_ptr<File> text;
    ASSERT_EQ(systemHost().openFile(dir_.file("msgtxt.bbs"), OpenMode::kReadWrite, text), 0);
    // Extends the empty file to 0xFF01 = 65281 blocks of 256 bytes without writing any text.
    // Headers name blocks by 16-bit numbers, so the file cannot grow without limit.
    ASSERT_EQ(text->truncate(256ull * 0xFF01), 0);
  }
  EXPECT_EQ(saveSimple(*base, "All", "x"), kHudsonTextFull);
  EXPECT_EQ(readFile("msghdr.bbs"), "");
}

TEST_F(HudsonWrite, LastReadMarksPerUserAndBoard) {
  auto board2 = openBoard(2);
  auto board9 = openBoard(9);
  // Reading a mark without a file gives 0 and must not create the file.
  EXPECT_EQ(board2->readLastReadMark(7), 0);
  EXPECT_FALSE(dir_.exists("lastread.bbs"));
  board2->writeLastReadMark(3, 10);
  board9->writeLastReadMark(3, 0x12345);
  // Each user has 400 bytes, two for each of 200 boards, and user 3 starts at 3 * 400 = 1200.
  // Board 2 lies at 2 * (2 - 1) = 2 and board 9 at 16. The records of users 0 to 2 are filled with
  // zeros.
  std::string expected = zeros(1600);
  expected[1200 + 2] = 10;
  expected[1200 + 16] = 0x45;
  expected[1200 + 17] = 0x23;
  EXPECT_EQ(hexDump(readFile("lastread.bbs")), hexDump(expected));
  EXPECT_EQ(board2->readLastReadMark(3), 10);
  // A mark has 16 bits, so 0x12345 keeps its low part 0x2345, stored low byte first.
  EXPECT_EQ(board9->readLastReadMark(3), 0x2345);
  // User 4 lies past the end of the file and a negative user has no record; both read as 0.
  EXPECT_EQ(board2->readLastReadMark(4), 0);
  EXPECT_EQ(board2->readLastReadMark(-1), 0);
  hudson::LastReadRecord record;
  board2->readLastReadRecord(3, record);
  // The marks are indexed from 0, so board 2 is entry 1.
  EXPECT_EQ(record.marks[1], 10);
  // A file spelt as DOS software made it is the one used.
  ScratchDir dos;
  dos.write("LastRead.Bbs", zeros(400));
  auto other = openBoard(1, dos.path());
  other->writeLastReadMark(0, 4);
  EXPECT_EQ(dos.read("LastRead.Bbs"), std::string(1, '\x04') + zeros(399));
  EXPECT_FALSE(dos.exists("lastread.bbs"));
}

}  // namespace
}  // namespace tavrino::testing
