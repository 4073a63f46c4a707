// The records' byte layouts and the name CRC, against bytes written out by
// hand.  Every field gets a value of its own, so a field out of place shows.

#include <gtest/gtest.h>

#include <string>

#include "msgbase/jam/jam_format.h"
#include "tests/msgbase/jam/jam_test_util.h"

namespace tavrino::testing {
namespace {

// Records are encoded and compared with bytes written out by hand, then those bytes are decoded
// and encoded again. The first comparison proves the encoder, and with that settled the round trip
// exposes a decoder that misplaces or drops a field. The buffer starts out as 0x55, not zero, so a
// byte the encoder leaves untouched shows up in the dump. Index records and the name CRC are
// checked by value.
template <typename Record>
std::string encoded(const Record& record) {
  std::string bytes(Record::kEncodedSize, '\x55');
  record.encodeTo(reinterpret_cast<std::uint8_t*>(bytes.data()));
  return bytes;
}

// Decoding the expected bytes and encoding again gives them back.
template <typename Record>
std::string reencoded(const std::string& bytes) {
  Record record;
  record.decodeFrom(reinterpret_cast<const std::uint8_t*>(bytes.data()));
  return encoded(record);
}

TEST(JamFormat, MessageHeaderLayout) {
  jam::MessageHeader h;
  h.signature = jam::kSignature;
  h.revision = 0x0102;
  h.reserved = 0x0304;
  // The pointers stand in the order of the fields on disk, not necessarily that of the struct.
  // Each of the 17 gets the next value, so two swapped fields would show as swapped numbers.
  std::uint32_t* fields[] = {&h.subfieldLength, &h.timesRead,     &h.msgIdCrc,    &h.replyCrc,
                             &h.replyTo,        &h.firstReply,    &h.nextReply,   &h.dateWritten,
                             &h.dateReceived,   &h.dateProcessed, &h.messageNumber, &h.attributes,
                             &h.attributes2,    &h.textOffset,    &h.textLength,  &h.passwordCrc,
                             &h.cost};
  // The high byte A0 and the low counting byte differ, which reveals the byte order too: A0000001
  // must be stored as 01 00 00 A0.
  std::uint32_t value = 0xA0000001;
  for (std::uint32_t* field : fields) *field = value++;
  const std::string expected = fromHex(
      "4A414D00 0201 0403"
      "010000A0"   // subfield length
      "020000A0"   // times read
      "030000A0"   // MSGID CRC
      "040000A0"   // REPLY CRC
      "050000A0"   // reply-to
      "060000A0"   // first reply
      "070000A0"   // next reply
      "080000A0"   // date written
      "090000A0"   // date received
      "0A0000A0"   // date processed
      "0B0000A0"   // message number
      "0C0000A0"   // attributes
      "0D0000A0"   // attributes 2
      "0E0000A0"   // text offset
      "0F0000A0"   // text length
      "100000A0"   // password CRC
      "110000A0");  // cost
  // Guards the hand-written text itself: 8 bytes of signature, revision and reserved field plus 17
  // fields of 4 make 76. Decoding a shorter string would read past its end.
  ASSERT_EQ(expected.size(), jam::MessageHeader::kEncodedSize);
  EXPECT_EQ(hexDump(encoded(h)), hexDump(expected));
  EXPECT_EQ(hexDump(reencoded<jam::MessageHeader>(expected)), hexDump(expected));
}

TEST(JamFormat, SmallRecordLayouts) {
  jam::FixedHeader fixed;
  fixed.creationDate = 0x01020304;
  fixed.modificationCounter = 0x05060708;
  fixed.activeCount = 0x090A0B0C;
  fixed.passwordCrc = 0x0D0E0F10;
  fixed.baseMessageNumber = 0x11121314;
  // Marking the first and last of the 1000 reserved bytes shows that the whole area is carried
  // through, including what other programs put there.
  fixed.reserved[0] = 0xEE;
  fixed.reserved[999] = 0xFF;
  jam::SubfieldHeader sub;
  sub.identifier = jam::kSubPath;
  sub.identifierHigh = 0x0102;
  // 300 is 12C in hex and needs two bytes, so it is stored as 2C 01 00 00 and a length cut to one
  // byte would show.
  sub.dataLength = 300;
  jam::IndexRecord index;
  index.recipientCrc = 0x12345678;
  // A negative offset checks that the sign survives: -2 is stored as FE FF FF FF.
  index.headerOffset = -2;
  jam::LastReadRecord lastRead;
  lastRead.userCrc = 1;
  lastRead.userId = 2;
  lastRead.lastRead = 3;
  lastRead.highestRead = 4;

  const struct {
    const char* what;
    std::string actual;
    std::string expected;
  } cases[] = {
      {"fixed header", encoded(fixed),
       fromHex("4A414D00 04030201 08070605 0C0B0A09 100F0E0D 14131211 EE") + zeros(998) + fromHex("FF")},
      {"subfield", encoded(sub), fromHex("D207 0201 2C010000")},
      {"index record", encoded(index), fromHex("78563412 FEFFFFFF")},
      {"last-read record", encoded(lastRead), fromHex("01000000 02000000 03000000 04000000")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(hexDump(c.actual), hexDump(c.expected));
  }
  // These stand outside the loop because each needs its record type as a template argument.
  EXPECT_EQ(reencoded<jam::FixedHeader>(cases[0].expected), cases[0].expected);
  EXPECT_EQ(reencoded<jam::SubfieldHeader>(cases[1].expected), cases[1].expected);
  EXPECT_EQ(reencoded<jam::IndexRecord>(cases[2].expected), cases[2].expected);
  EXPECT_EQ(reencoded<jam::LastReadRecord>(cases[3].expected), cases[3].expected);
}

// A record counts only if it has both a CRC other than kNoCrc and an offset that is not negative.
// Zero passes this test, and the last case is the lowest 32-bit value.
TEST(JamFormat, IndexRecordsThatStandForNoMessage) {
  const struct {
    std::uint32_t crc;
    std::int32_t offset;
    bool message;
  } cases[] = {
      {0x5A257969, 1024, true},
      {0x5A257969, 0, true},
      {jam::kNoCrc, 1024, false},  // removed, or saved without recipient
      {0x5A257969, -1, false},
      {0x5A257969, static_cast<std::int32_t>(0x80000000u), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    jam::IndexRecord record;
    record.recipientCrc = c.crc;
    record.headerOffset = c.offset;
    EXPECT_EQ(record.standsForMessage(), c.message);
  }
}

TEST(JamFormat, NameCrc) {
  // With no characters the start value comes back unchanged, which shows that the result is not
  // inverted at the end.
  EXPECT_EQ(jam::nameCrc(""), 0xFFFFFFFFu);
  // The usual CRC-32 gives CBF43926 for these digits; this is its complement, again because the
  // final inversion is left out.
  EXPECT_EQ(jam::nameCrc("123456789"), 0x340BC6D9u);  // the published check value
  EXPECT_EQ(jam::nameCrc("Bob Jones"), 0x5A257969u);
  // Case is folded before the CRC is taken, so a recipient is found however the name was typed.
  EXPECT_EQ(jam::nameCrc("BOB JONES"), 0x5A257969u);
  // In code page 437 these two bytes are the capital and small a with umlaut. Folding them as well
  // would give CRCs that no longer match those stored under the A to Z rule.
  EXPECT_NE(jam::nameCrc("\x8E"), jam::nameCrc("\x84")) << "only A to Z are folded";
}

}  // namespace
}  // namespace tavrino::testing
