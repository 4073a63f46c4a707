// The bytes of the three files, against dumps written by hand from the
// published layout: the header of a new base, a saved message, its index
// record, and the recipient hash.

#include <gtest/gtest.h>

#include <string>

#include "msgbase/squish/squish_base.h"
#include "msgbase/squish/squish_format.h"
#include "tests/msgbase/squish/squish_test_util.h"
#include "tests/support/hex.h"

namespace tavrino::testing {
namespace {

class SquishFormatTest : public SquishFixture {};

// The base name field: the base path, at most 77 characters and a zero.
std::string baseNameField(const std::string& path) { return field(path.substr(0, 77), 80); }

TEST_F(SquishFormatTest, NewBaseHoldsThePublishedHeader) {
  auto base = makeBase("NEW");
  ASSERT_EQ(base->createBase(7, 30), 0);
  const std::string expected =
      fromHex("00 01 00 00"      // header length 256, reserved
              "00 00 00 00"      // message count
              "00 00 00 00"      // highest message
              "00 00 00 00"      // protected count
              "00 00 00 00"      // high-water mark
              "01 00 00 00") +   // next message identifier
      baseNameField(pathOf("NEW")) +
      fromHex("00 00 00 00  00 00 00 00"   // first and last frame
              "00 00 00 00  00 00 00 00"   // first and last free frame
              "00 01 00 00"                // end of data 256
              "07 00 00 00"                // maximum messages
              "1E 00  1C 00") +            // keep days 30, frame header length 28
      std::string(124, '\0');
  EXPECT_EQ(hexDump(readFile("NEW.sqd")), hexDump(expected));
  EXPECT_EQ(readFile("NEW.sqi"), "");
  EXPECT_EQ(readFile("NEW.sql"), "");
  // A second creation leaves the base alone.
  EXPECT_EQ(base->createBase(0, 0), kSquishBaseExists);
  ASSERT_EQ(base->openBase(), 0);
  EXPECT_EQ(base->createBase(0, 0), kSquishBaseOpen);
}

TEST_F(SquishFormatTest, SavedMessageHoldsThePublishedLayout) {
  auto base = createAndOpen("ONE");
  base->beginNewMessage();
  base->setSenderName("Tester");
  base->setRecipientName("All");
  base->setSubject("Hi");
  base->setDateText("12-31-99");
  base->setTimeText("23:59:30");
  base->setPrivateFlag(true);
  base->setLocalFlag(true);
  base->setExportPending(false);
  base->setOriginAddress(NetAddress{2, 5020, 1, 3});
  base->setReplyToNumber(5);
  base->setFirstReplyNumber(6);
  base->appendControlLine("\x01PID: Test");
  base->appendLine("Hello");
  ASSERT_EQ(base->saveMessage(), 0);
  EXPECT_EQ(base->getMessageNumber(), 1);

  const std::string text = std::string("\x01PID: Test\rHello\r") + '\0';  // 18 bytes
  HandHeader h;
  h.attributes = 0x00010101;  // private, local, scanned out
  h.from = "Tester";
  h.to = "All";
  h.subject = "Hi";
  h.orig = fromHex("02 00 9C 13 01 00 03 00");
  h.written = 0xBF60279F;  // time 23:59:00 high, date 1999-12-31 low
  h.arrived = 0x390558A6;  // the clock: 2024-05-06 07:08:10
  h.replyTo = 5;
  h.firstReply = 6;
  h.dateText = "31 Dec 99  23:59:00";
  const std::string expected =
      fromHex("00 01 00 00  01 00 00 00  01 00 00 00  00 00 00 00  00 00 00 00"
              "02 00 00 00") +                     // next message identifier 2
      baseNameField(pathOf("ONE")) +
      fromHex("00 01 00 00  00 01 00 00"          // first and last frame 256
              "00 00 00 00  00 00 00 00"          // no free frames
              "1C 02 00 00"                       // end of data 256 + 28 + 256
              "00 00 00 00  00 00  1C 00") +
      std::string(124, '\0') +
      fromHex("53 44 AE AF"                       // frame identifier
              "00 00 00 00  00 00 00 00"          // no next, no previous frame
              "00 01 00 00  00 01 00 00"          // frame and message length 238 + 18
              "00 00 00 00  00 00  00 00") +      // no control information, message
      h.bytes() + text;
  EXPECT_EQ(hexDump(readFile("ONE.sqd")), hexDump(expected));
  EXPECT_EQ(hexDump(readFile("ONE.sqi")), hexDump(fromHex("00 01 00 00  01 00 00 00  2C 68 00 00")));
}

TEST(SquishHash, KnownValues) {
  const struct {
    const char* name;
    std::uint32_t hash;
  } cases[] = {
      {"", 0},
      {"All", 0x682C},
      {"ALL", 0x682C},
      {"Sysop", 0x7B0A60},
      {"John Smith", 0x708045F8},          // the top bits are folded in
      {"Abcdefghijklmnop", 0x0BD01060},
      {"Wonderland Alice", 0x4EF8EFD5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(squish::hashName(c.name), c.hash);
  }
}

TEST(SquishRecords, FrameAndIndexRecordsRoundTrip) {
  const std::string frame = fromHex("53 44 AE AF  10 20 00 00  30 40 00 00  2C 01 00 00"
                                    "F5 00 00 00  21 00 00 00  01 00  00 00");
  squish::FrameHeader header;
  header.decodeFrom(reinterpret_cast<const std::uint8_t*>(frame.data()));
  EXPECT_EQ(header.nextFrame, 0x2010u);
  EXPECT_EQ(header.previousFrame, 0x4030u);
  EXPECT_EQ(header.frameLength, 300u);
  EXPECT_EQ(header.messageLength, 245u);
  EXPECT_EQ(header.controlLength, 33u);
  EXPECT_TRUE(header.isFrameOf(squish::kFrameFree));
  std::string back(squish::FrameHeader::kEncodedSize, '\0');
  header.encodeTo(reinterpret_cast<std::uint8_t*>(back.data()));
  EXPECT_EQ(hexDump(back), hexDump(frame));

  const std::string record = fromHex("00 01 00 00  07 00 00 00  D5 EF F8 4E");
  squish::IndexRecord index;
  index.decodeFrom(reinterpret_cast<const std::uint8_t*>(record.data()));
  EXPECT_EQ(index.frameOffset, 256u);
  EXPECT_EQ(index.messageId, 7u);
  EXPECT_EQ(index.recipientHash, 0x4EF8EFD5u);
}

}  // namespace
}  // namespace tavrino::testing
