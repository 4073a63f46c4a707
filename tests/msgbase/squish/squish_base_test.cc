// Base-level behaviour: locations, removal and the free chain, the purge to
// the maximum, header rewrites and the index hash, positions, texts and
// indexes beyond the old fixed sizes, last-read values.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "msgbase/checking.h"
#include "msgbase/squish/squish_base.h"
#include "tests/msgbase/squish/squish_test_util.h"

namespace tavrino::testing {
namespace {

class SquishBaseTest : public SquishFixture {};

TEST_F(SquishBaseTest, LocationsNameTheirBase) {
  // The dot in the directory name must not be taken for the start of an extension.
  dir_.makeDir("fido.d");
  const struct {
    const char* location;
    const char* data;  // where the base's data file is created
  } cases[] = {
      {"fido.d/AREA", "fido.d/AREA.sqd"},
      {"fido.d/AREA.SQD", "fido.d/AREA.sqd"},
      {"fido.d/OTHER.sqd.old", "fido.d/OTHER.sqd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    auto base = makeBase(c.location);
    // The second case names the base that the first one created, so it has to be found under the
    // other spelling instead of being created again.
    if (!base->baseExists()) {
      ASSERT_EQ(base->createBase(0, 0), 0);
    }
    EXPECT_TRUE(dir_.exists(c.data));
    EXPECT_TRUE(base->baseExists());
  }
  // A path longer than 80 characters is kept whole; the base name field
  // keeps what fits.
  const std::string deep = std::string(90, 'd');
  dir_.makeDir(deep);
  auto base = makeBase(deep + "/LONG");
  ASSERT_EQ(base->createBase(0, 0), 0);
  EXPECT_TRUE(dir_.exists(deep + "/LONG.sqd"));
  const std::string sqd = readFile(deep + "/LONG.sqd");
  // The name field starts at byte 24 and is 80 bytes wide; at most 77 characters of the path go
  // in, and the full path still decides where the file lies.
  EXPECT_EQ(sqd.substr(24, 80), field(pathOf(deep + "/LONG").substr(0, 77), 80));
  // A relative location is made absolute.
  auto relative = std::make_unique<SquishBase>(host_);
  relative->setLocation("relative/BASE");
  EXPECT_FALSE(relative->baseExists());
}

TEST_F(SquishBaseTest, RemovingTheOnlyMessageEmptiesTheChain) {
  auto base = createAndOpen("ONLY");
  ASSERT_EQ(saveSimple(*base, "All", "Only"), 0);
  base->scanFrom(1);
  base->loadHeader();
  ASSERT_EQ(base->removeMessage(), 0);
  EXPECT_EQ(base->countMessages(), 0);
  const std::string sqd = readFile("ONLY.sqd");
  EXPECT_EQ(le32At(sqd, 104), 0u) << "first frame";
  EXPECT_EQ(le32At(sqd, 108), 0u) << "last frame";
  // The single frame sits right after the 256-byte base header, so both ends of the free chain
  // must name offset 256.
  EXPECT_EQ(le32At(sqd, 112), 256u) << "first free frame";
  EXPECT_EQ(le32At(sqd, 116), 256u) << "last free frame";
  EXPECT_EQ(le32At(sqd, 256 + 4), 0u);
  EXPECT_EQ(le32At(sqd, 256 + 8), 0u);
  EXPECT_EQ(sqd[256 + 24], 1) << "frame type free";
  EXPECT_EQ(readFile("ONLY.sqi"), "");
  // A message that no longer exists is not found again.
  EXPECT_EQ(base->removeMessage(), kIoFileNotFound);
}

TEST_F(SquishBaseTest, RemovalLinksTheNeighboursAndAppendsToTheFreeChain) {
  auto base = createAndOpen("CHAIN");
  for (const char* subject : {"A", "B", "C", "D"}) ASSERT_EQ(saveSimple(*base, "All", subject), 0);
  const std::string before = readFile("CHAIN.sqi");
  // Each index record is 12 bytes and begins with its frame offset, so the four frames are read at
  // 0, 12, 24 and 36.
  const std::uint32_t a = le32At(before, 0), b = le32At(before, 12), c = le32At(before, 24),
                      d = le32At(before, 36);
  // These are identifiers, not positions: once 2 is gone, D is the third record but is still found
  // as 4.
  for (const std::int32_t id : {2, 4}) {
    base->scanFrom(id);
    base->loadHeader();
    ASSERT_EQ(base->removeMessage(), 0);
  }
  const std::string sqd = readFile("CHAIN.sqd");
  EXPECT_EQ(le32At(sqd, a + 4), c) << "A links on to C";
  EXPECT_EQ(le32At(sqd, c + 8), a) << "C links back to A";
  EXPECT_EQ(le32At(sqd, c + 4), 0u) << "C is the last message";
  EXPECT_EQ(le32At(sqd, 108), c);
  EXPECT_EQ(le32At(sqd, 112), b) << "free chain B, D";
  EXPECT_EQ(le32At(sqd, 116), d);
  EXPECT_EQ(le32At(sqd, b + 4), d);
  EXPECT_EQ(le32At(sqd, d + 8), b);
  EXPECT_EQ(subjects(*base), (std::vector<std::string>{"A", "C"}));
  // The next save takes the first of the two equal free frames.
  ASSERT_EQ(saveSimple(*base, "All", "E", "Tex\r"), 0);
  // The index now holds A, C and E, so the new record is the third, at byte 24, and its frame
  // offset must be the one B had.
  EXPECT_EQ(le32At(readFile("CHAIN.sqi"), 24), b);
}

TEST_F(SquishBaseTest, PurgeKeepsTheProtectedAndTheNewest) {
  auto base = createAndOpen("PURGE", 3);
  {
    // Protected count 1, written into the header by hand.
    std::string sqd = readFile("PURGE.sqd");
    // The protected count is the four bytes at offset 12. The base is already open here, so the
    // saves below must take the count from the file.
    sqd.replace(12, 4, le32(1));
    dir_.write("PURGE.sqd", sqd);
  }
  for (const char* subject : {"1", "2", "3", "4", "5"}) {
    ASSERT_EQ(saveSimple(*base, "All", subject), 0);
  }
  // With a maximum of 3 and one protected message, saving 4 pushes out 2 and saving 5 pushes out
  // 3. Message 1 stays although it is the oldest.
  EXPECT_EQ(subjects(*base), (std::vector<std::string>{"1", "4", "5"}));
  EXPECT_EQ(base->countMessages(), 3);
  // The purge does not renumber: the highest number stays 5 while the count is 3.
  EXPECT_EQ(base->getHighestNumber(), 5);
  EXPECT_EQ(readFile("PURGE.sqi").size(), 36u);
}

// A received message's index record carries its recipient hash with bit 31
// set, as other software sets and tests it: when it is saved received, when
// it is marked received, and when a repair sets its hash anew.  Readers
// take the hash with the bit for the recipient's.
TEST_F(SquishBaseTest, AReceivedMessageHasBit31OfItsIndexHashSet) {
  auto base = createAndOpen("RCVD");
  ASSERT_EQ(saveSimple(*base, "Alice", "one"), 0);
  ASSERT_EQ(saveSimple(*base, "Alice", "two"), 0);
  base->beginNewMessage();
  base->setRecipientName("Bob");
  base->setSubject("three");
  base->setDateText("12-31-99");
  base->setTimeText("23:59");
  base->setReceivedFlag(true);
  base->appendText("Text\r");
  ASSERT_EQ(base->saveMessage(), 0);
  base->startAddresseeScan("ALICE", "");
  ASSERT_TRUE(base->addresseeFound());
  base->loadHeader();
  EXPECT_EQ(base->getSubject().str(), "one");
  base->setReceivedFlag(true);
  base->updateHeader();
  EXPECT_EQ(base->lastError(), 0);
  const std::uint32_t alice = squish::hashName("Alice");
  const std::uint32_t bob = squish::hashName("Bob");
  // Frames of 28 + 238 + 6 bytes from offset 256 on, identifiers 1 to 3.
  const auto index = [&](std::uint32_t first, std::uint32_t third) {
    return le32(256) + le32(1) + le32(first) + le32(528) + le32(2) + le32(alice) + le32(800) +
           le32(3) + le32(third);
  };
  EXPECT_EQ(hexDump(readFile("RCVD.sqi")), hexDump(index(alice | 0x80000000u, bob | 0x80000000u)));
  EXPECT_EQ(hexDump(readFile("RCVD.sqi").substr(8, 4)), hexDump(fromHex("95 2F 68 80")))
      << "Alice's hash 00682F95 with bit 31";

  const auto scan = [&](SquishBase& b, const char* name) {
    std::vector<std::string> found;
    for (b.startAddresseeScan(ShortText(name), ""); b.addresseeFound(); b.continueAddresseeScan()) {
      b.loadHeader();
      found.push_back(b.getSubject().str());
    }
    return found;
  };
  EXPECT_EQ(scan(*base, "alice"), (std::vector<std::string>{"two"}));
  EXPECT_EQ(scan(*base, "bob"), (std::vector<std::string>{})) << "received";
  InspectReport report;
  EXPECT_EQ(inspectBase(host_, ShortText("S" + pathOf("RCVD")), report), InspectOutcome::kClean);
  for (const InspectFinding& f : report.findings) ADD_FAILURE() << f.file << ": " << f.text;
  ASSERT_EQ(base->closeBase(), 0);

  // Message one's record naming another recipient, and a torn record at
  // the end: the next save repairs the index, the received bit included.
  std::string damaged = index(0x12345678u, bob | 0x80000000u) + "\x01\x02\x03";
  dir_.write("RCVD.sqi", damaged);
  {
    auto writer = openExisting("RCVD");
    ASSERT_EQ(saveSimple(*writer, "Carol", "four"), 0);
    EXPECT_NE(writer->repairs(), std::vector<std::string>{});
  }
  EXPECT_EQ(hexDump(readFile("RCVD.sqi").substr(0, 36)),
            hexDump(index(alice | 0x80000000u, bob | 0x80000000u)));

  // Marked unread again: the bit goes.
  auto reader = openExisting("RCVD");
  reader->scanFrom(1);
  reader->loadHeader();
  reader->setReceivedFlag(false);
  reader->updateHeader();
  EXPECT_EQ(le32At(readFile("RCVD.sqi"), 8), alice);
  EXPECT_EQ(scan(*reader, "Alice"), (std::vector<std::string>{"one", "two"}));
}

TEST_F(SquishBaseTest, PositionsAndExportBit) {
  auto base = createAndOpen("POS");
  ASSERT_EQ(saveSimple(*base, "All", "a"), 0);
  ASSERT_EQ(saveSimple(*base, "All", "b"), 0);
  base->scanFrom(1);
  // Stepping back from the first message gives position 0, where nothing is found, and a further
  // step must stay there instead of going negative.
  base->scanBackward();
  EXPECT_EQ(base->getOrdinal(), 0);
  EXPECT_FALSE(base->scanFound());
  base->scanBackward();
  EXPECT_EQ(base->getOrdinal(), 0);
  base->scanFrom(2);
  base->scanForward();
  EXPECT_FALSE(base->scanFound());

  base->beginNewMessage();
  base->setExportPending(true);
  EXPECT_TRUE(base->isExportPending());
  base->setExportPending(false);
  EXPECT_FALSE(base->isExportPending());
  EXPECT_FALSE(base->unlockBase()) << "not locked";
  EXPECT_TRUE(base->lockBase());
  EXPECT_TRUE(base->unlockBase());
  EXPECT_FALSE(base->unlockBase());
}

TEST_F(SquishBaseTest, NothingIsCutToTheOldFixedSizes) {
  // Texts far beyond 34000 characters: one read whole, one longer than
  // what is read at once, delivered through a window.
  for (const std::size_t size : {std::size_t{100'000}, SquishBase::kTextInMemory * 3}) {
    SCOPED_TRACE(size);
    std::string text;
    for (int i = 0; text.size() < size; ++i) text += "line " + std::to_string(i) + "\r";
    const std::string name = "BIG" + std::to_string(size);
    auto base = createAndOpen(name);
    ASSERT_EQ(saveSimple(*base, "All", "long", text), 0);
    base->scanFrom(1);
    base->loadHeader();
    base->restartText();
    std::string read;
    while (!base->textEnded()) {
      const char c = base->nextTextChar();
      if (c != '\0') read += c;
    }
    EXPECT_EQ(read, text);
    EXPECT_GT(base->tellTextPosition(), 65535);
    // Lines are cut and joined across the window's edges.
    base->restartText();
    std::string joined;
    while (!base->textEnded()) joined += base->nextTextLine(79).str() + "\r";
    EXPECT_EQ(joined.substr(0, text.size()), text);
  }

  // More than 5200 messages.
  auto many = createAndOpen("MANY");
  for (int i = 1; i <= 5300; ++i) {
    ASSERT_EQ(saveSimple(*many, "All", ShortText(std::to_string(i)), "t\r"), 0);
  }
  auto again = openExisting("MANY");
  again->scanFrom(5300);
  ASSERT_TRUE(again->scanFound());
  EXPECT_EQ(again->getOrdinal(), 5300);
  again->loadHeader();
  EXPECT_EQ(again->getSubject().str(), "5300");
}

TEST_F(SquishBaseTest, LastReadValuesGrowTheFile) {
  auto base = createAndOpen("LR");
  // Values are four bytes each, so eight bytes hold entries 0 and 1 only; entry 10 lies past the
  // end and reads as 0.
  dir_.write("LR.sql", std::string(8, '\x07'));
  EXPECT_EQ(base->readLastReadMark(10), 0);
  EXPECT_EQ(base->readLastReadMark(1), 0x07070707);
  base->writeLastReadMark(10, 5);
  // Entry 10 starts at byte 40: the 8 old bytes are kept, 32 zero bytes fill the gap, and the
  // value brings the file to 44 bytes.
  EXPECT_EQ(readFile("LR.sql"), std::string(8, '\x07') + std::string(32, '\0') + le32(5));
  EXPECT_EQ(base->readLastReadMark(10), 5);
  EXPECT_EQ(base->readLastReadMark(-1), 0);
  // A missing file is created.
  std::remove(pathOf("LR.sql").c_str());
  base->writeLastReadMark(0, 9);
  EXPECT_EQ(readFile("LR.sql"), le32(9));
}

}  // namespace
}  // namespace tavrino::testing
