/*
 * Converts message headers and fast records between their in-memory structs and fixed byte
 * layouts, and computes the CRC stored in a fast record. Each encodeTo and its decodeFrom walk the
 * same offsets, so a change to one side has to be matched in the other. No error is reported here:
 * the caller supplies a buffer of kEncodedSize bytes, and a text length that does not fit its
 * field is clamped.
 */
#include "msgbase/ezycom/ezycom_format.h"

#include <algorithm>

#include "base/coding.h"
#include "base/crc32.h"

namespace tavrino::ezycom {

namespace {

// Offsets of the header fields, as in the table of ezycom_format.h.
constexpr std::size_t kReplyToAt = 0;
constexpr std::size_t kFirstReplyAt = 2;
constexpr std::size_t kTextOffsetAt = 4;
constexpr std::size_t kTextLengthAt = 8;
constexpr std::size_t kDestinationAt = 12;
constexpr std::size_t kOriginAt = 20;
constexpr std::size_t kCostAt = 28;
constexpr std::size_t kMessageAttributesAt = 30;
constexpr std::size_t kNetworkAttributesAt = 31;
constexpr std::size_t kUnusedAt = 32;
// The three single bytes at 30 to 32 push both dates to odd offsets, so a normally aligned struct
// cannot simply be laid over the record.
constexpr std::size_t kDateWrittenAt = 33;
constexpr std::size_t kDateReceivedAt = 37;
constexpr std::size_t kRecipientAt = 41;
constexpr std::size_t kSenderAt = 77;
constexpr std::size_t kSubjectAt = 113;
// 113 + 1 + 72 = 186. This checks only where the last field ends; a wrong offset further up would
// still compile.
static_assert(kSubjectAt + 1 + kMaxSubjectLength == MessageHeader::kEncodedSize);

void encodeAddress(std::uint8_t* dst, const NetAddress& address) {
  encodeFixed16(dst, address.zone);
  encodeFixed16(dst + 2, address.net);
  encodeFixed16(dst + 4, address.node);
  encodeFixed16(dst + 6, address.point);
}

NetAddress decodeAddress(const std::uint8_t* src) {
  return NetAddress{decodeFixed16(src), decodeFixed16(src + 2), decodeFixed16(src + 4),
                    decodeFixed16(src + 6)};
}

// A length byte and up to capacity characters, zeros after them.
void encodeCounted(std::uint8_t* dst, const ShortText& text, std::size_t capacity) {
  // A 40-character name in a 35-character field is stored as length 35 and its first 35
  // characters.
  const std::size_t length = std::min(text.size(), capacity);
  dst[0] = static_cast<std::uint8_t>(length);
  // Runs to capacity, not length, so that stale bytes in dst never reach the record.
  for (std::size_t i = 0; i < capacity; ++i) dst[1 + i] = i < length ? text.byteAt(i) : 0;
}

// A length byte beyond the field's room (a damaged record) reads the room.
ShortText decodeCounted(const std::uint8_t* src, std::size_t capacity) {
  // With capacity 35, a length byte of 200 yields 35 characters; unclamped, the read would run
  // into the next field or, for the subject, past the record.
  const std::size_t length = std::min<std::size_t>(src[0], capacity);
  return ShortText(std::string_view(reinterpret_cast<const char*>(src + 1), length));
}

}  // namespace

void MessageHeader::encodeTo(std::uint8_t* dst) const {
  encodeFixed16(dst + kReplyToAt, replyTo);
  encodeFixed16(dst + kFirstReplyAt, firstReply);
  // The cast keeps the bit pattern: -1 is written as FFFFFFFF and decodeFrom turns it back into
  // -1.
  encodeFixed32(dst + kTextOffsetAt, static_cast<std::uint32_t>(textOffset));
  encodeFixed32(dst + kTextLengthAt, static_cast<std::uint32_t>(textLength));
  encodeAddress(dst + kDestinationAt, destination);
  encodeAddress(dst + kOriginAt, origin);
  encodeFixed16(dst + kCostAt, cost);
  dst[kMessageAttributesAt] = messageAttributes;
  dst[kNetworkAttributesAt] = networkAttributes;
  // Written as held, not forced to 0, so a decoded record keeps its byte when encoded again.
  dst[kUnusedAt] = unused;
  encodeFixed32(dst + kDateWrittenAt, dateWritten);
  encodeFixed32(dst + kDateReceivedAt, dateReceived);
  encodeCounted(dst + kRecipientAt, recipient, kMaxNameLength);
  encodeCounted(dst + kSenderAt, sender, kMaxNameLength);
  encodeCounted(dst + kSubjectAt, subject, kMaxSubjectLength);
}

// Assigns every field, so a reused object keeps nothing from an earlier record.
void MessageHeader::decodeFrom(const std::uint8_t* src) {
  replyTo = decodeFixed16(src + kReplyToAt);
  firstReply = decodeFixed16(src + kFirstReplyAt);
  textOffset = static_cast<std::int32_t>(decodeFixed32(src + kTextOffsetAt));
  textLength = static_cast<std::int32_t>(decodeFixed32(src + kTextLengthAt));
  destination = decodeAddress(src + kDestinationAt);
  origin = decodeAddress(src + kOriginAt);
  cost = decodeFixed16(src + kCostAt);
  messageAttributes = src[kMessageAttributesAt];
  networkAttributes = src[kNetworkAttributesAt];
  unused = src[kUnusedAt];
  dateWritten = decodeFixed32(src + kDateWrittenAt);
  dateReceived = decodeFixed32(src + kDateReceivedAt);
  recipient = decodeCounted(src + kRecipientAt, kMaxNameLength);
  sender = decodeCounted(src + kSenderAt, kMaxNameLength);
  subject = decodeCounted(src + kSubjectAt, kMaxSubjectLength);
}

void FastRecord::encodeTo(std::uint8_t* dst) const {
  encodeFixed32(dst, recipientCrc);
  encodeFixed16(dst + 4, area);
  encodeFixed16(dst + 6, messageNumber);
}

void FastRecord::decodeFrom(const std::uint8_t* src) {
  recipientCrc = decodeFixed32(src);
  area = decodeFixed16(src + 4);
  messageNumber = decodeFixed16(src + 6);
}

// "Bob" and "BOB" give the same value, and an empty name gives kCrc32Start. Different names can
// collide, so a match only suggests the recipient.
std::uint32_t recipientCrc(const ShortText& name) {
  std::uint32_t crc = kCrc32Start;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Where char is signed, the cast keeps characters from 0x80 up in the range 128 to 255 instead
    // of negative.
    crc = crc32Step(static_cast<std::uint8_t>(asciiUpper(name[i])), crc);
  }
  return crc;
}

}  // namespace tavrino::ezycom
