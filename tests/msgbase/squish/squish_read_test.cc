// A base written by hand from the published layout, as other software
// leaves it: a removed message in the free chain, control information in a
// frame, a base header length of 256 or 0, a frame header length of 28, 0
// or 32.  Tavrino reads it, reuses its free frame, and what it writes is
// compared with the bytes written by hand.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "msgbase/squish/squish_base.h"
#include "tests/msgbase/squish/squish_known_base.h"
#include "tests/msgbase/squish/squish_test_util.h"
#include "tests/support/hex.h"

namespace tavrino::testing {
namespace {

class SquishReadTest : public SquishFixture {
 protected:
  void writeBase(const std::string& name, const HandBase& hand) {
    dir_.write(name + ".SQD", hand.sqd);
    dir_.write(name + ".SQI", hand.sqi);
  }

  // (line, wrapped) of the current message's text.
  static std::vector<std::string> lines(SquishBase& base) {
    std::vector<std::string> out;
    base.restartText();
    while (!base.textEnded()) {
      const ShortText line = base.nextTextLine(79);
      if (line.empty() && base.textEnded()) break;
      out.push_back(line.str());
    }
    return out;
  }
};

TEST_F(SquishReadTest, ReadsABaseWrittenElsewhere) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    const HandBase hand(layout);
    writeBase(layout.name, hand);
    auto base = openExisting(layout.name);
    EXPECT_EQ(base->countMessages(), 2);
    EXPECT_EQ(base->getHighestNumber(), 3);

    base->scanFrom(1);
    ASSERT_TRUE(base->scanFound());
    EXPECT_EQ(base->getOrdinal(), 1);
    base->loadHeader();
    EXPECT_EQ(base->getMessageNumber(), 1);
    EXPECT_EQ(base->getSenderName().str(), "Sysop");
    EXPECT_EQ(base->getRecipientName().str(), "All");
    EXPECT_EQ(base->getSubject().str(), "First");
    EXPECT_EQ(base->getDateText().str(), "12-31-99");
    EXPECT_EQ(base->getTimeText().str(), "23:59:00");
    EXPECT_TRUE(base->hasLocalFlag());
    EXPECT_FALSE(base->hasPrivateFlag());
    EXPECT_EQ(lines(*base), (std::vector<std::string>{"Hello"}));

    base->scanForward();
    ASSERT_TRUE(base->scanFound());
    EXPECT_EQ(base->getOrdinal(), 2);
    base->loadHeader();
    EXPECT_EQ(base->getMessageNumber(), 3);
    EXPECT_EQ(base->getSubject().str(), "Third");
    EXPECT_EQ(base->getReplyToNumber(), 1);
    EXPECT_TRUE(base->hasPrivateFlag());
    // The control information comes first, one control line per item.
    EXPECT_EQ(lines(*base), (std::vector<std::string>{"\x01MSGID: 2:5020/1 12345678",
                                                      "\x01PID: Other 1.0", "Body text"}));
    base->restartText();
    EXPECT_EQ(base->nextVisibleLine(79).str(), "Body text");

    base->scanForward();
    EXPECT_FALSE(base->scanFound());
    EXPECT_EQ(base->getMessageNumber(), -1);
    // Identifiers select, not ordinals: 2 was removed.
    base->scanFrom(2);
    base->loadHeader();
    EXPECT_EQ(base->getSubject().str(), "Third");
  }
}

TEST_F(SquishReadTest, ASaveReusesTheFreeFrameAndKeepsItsLength) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    const HandBase hand(layout);
    writeBase(layout.name, hand);
    auto base = openExisting(layout.name);
    // 60 characters, the zero and the message header: one byte less than
    // the free frame.
    const std::string text(60, 'x');
    ASSERT_EQ(saveSimple(*base, "All", "Reuse", text), 0);
    EXPECT_EQ(base->getMessageNumber(), 4);

    std::string expected = hand.sqd;
    expected.replace(0, 256, hand.header(3, 5, hand.f2, 0, 0, true));
    expected.replace(hand.f3 + 4, 4, le32(hand.f2));  // message 3 links on to it
    const HandHeader reused{.from = "Tester", .to = "All", .subject = "Reuse",
                            .written = kWritten1999, .arrived = kNow,
                            .dateText = kDateText1999};
    const std::string frame =
        frameHeader(layout, 0, hand.f3, 300, 299, 0, 0) + reused.bytes() + text + '\0';
    expected.replace(hand.f2, frame.size(), frame);
    EXPECT_EQ(hexDump(readFile(std::string(layout.name) + ".SQD")), hexDump(expected));
    EXPECT_EQ(hexDump(readFile(std::string(layout.name) + ".SQI")),
              hexDump(hand.sqi + le32(hand.f2) + le32(4) + le32(0x682C)));
    EXPECT_EQ(subjects(*base), (std::vector<std::string>{"First", "Third", "Reuse"}));
  }
}

TEST_F(SquishReadTest, AFrameOfExactlyTheNeededLengthIsNotReused) {
  const HandBase hand(kLayouts[0]);
  writeBase("EXACT", hand);
  auto base = openExisting("EXACT");
  ASSERT_EQ(saveSimple(*base, "All", "Appended", std::string(61, 'x')), 0);
  const std::string sqd = readFile("EXACT.SQD");
  const std::string sqi = readFile("EXACT.SQI");
  ASSERT_EQ(sqi.size(), 36u);
  EXPECT_EQ(le32At(sqi, 24), hand.end) << "the new frame goes at the end of data";
  EXPECT_EQ(le32At(sqd, 112), hand.f2) << "the free chain keeps its frame";
  EXPECT_EQ(le32At(sqd, 116), hand.f2);
  EXPECT_EQ(le32At(sqd, 120), hand.end + 28 + 300);
  EXPECT_EQ(le32At(sqd, hand.end + 12), 300u) << "frame length";
  EXPECT_EQ(le32At(sqd, hand.end + 8), hand.f3) << "previous frame";
}

TEST_F(SquishReadTest, DamagedHeaderLengthsAreRefused) {
  const struct {
    const char* what;
    std::uint16_t headerField;
    std::uint16_t frameField;
    ResultCode result;
  } cases[] = {
      {"header of 357 bytes", 357, 28, kSquishBadHeader},
      {"header too short for its fields", 100, 28, kSquishBadHeader},
      {"frame header shorter than 28", 256, 20, kSquishBadHeader},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HandBase hand(Layout{"x", 256, 28});
    hand.sqd.replace(0, 2, le16(c.headerField));
    hand.sqd.replace(130, 2, le16(c.frameField));
    writeBase(c.what, hand);
    auto base = makeBase(c.what);
    EXPECT_EQ(base->openBase(), c.result);
    // Nothing was written, and nothing can be saved.
    EXPECT_NE(saveSimple(*base, "All", "Lost"), 0);
    EXPECT_EQ(readFile(std::string(c.what) + ".SQD"), hand.sqd);
  }
}

}  // namespace
}  // namespace tavrino::testing
