/*
 * Converts the Hudson records between their structs and fixed byte layouts in buffers the caller
 * owns. No function here checks a buffer's size, so each buffer must span the whole record.
 * Encoder and decoder of a record spell out the same offsets separately, and a change to one needs
 * the same change in the other. The index and to-index records are derived from a header, which
 * keeps the three in step.
 */
#include "msgbase/hudson/hudson_format.h"

#include <algorithm>
#include <string_view>

#include "base/coding.h"

namespace tavrino::hudson {

ShortText decodeCounted(const std::uint8_t* src, std::size_t width) {
  // A length byte beyond the field (a damaged record) takes what the field
  // holds.
  const std::size_t length = std::min<std::size_t>(src[0], width - 1);
  return ShortText(std::string_view(reinterpret_cast<const char*>(src + 1), length));
}

// Text longer than width - 1 is cut without notice. The width must be 1 to 256: 0 would wrap the
// subtraction, and a larger one could give a length that the prefix byte cannot hold. With width
// 6, "00:00" becomes the byte 5 and its five characters.
void encodeCounted(std::uint8_t* dst, std::size_t width, const ShortText& text) {
  const std::size_t length = std::min(text.size(), width - 1);
  // Clearing the whole field first keeps stale buffer bytes out of the file when the text is
  // short.
  std::fill(dst, dst + width, 0);
  dst[0] = static_cast<std::uint8_t>(length);
  std::copy_n(text.view().begin(), length, dst + 1);
}

void InfoRecord::encodeTo(std::uint8_t* dst) const {
  encodeFixed16(dst + 0, lowestNumber);
  encodeFixed16(dst + 2, highestNumber);
  encodeFixed16(dst + 4, messageCount);
  // Board 200 is b = 199 and lands at 6 + 398 = 404, so the counters end right before the lock
  // bytes at 406.
  for (std::size_t b = 0; b < boardCounts.size(); ++b) encodeFixed16(dst + 6 + 2 * b, boardCounts[b]);
}

void InfoRecord::decodeFrom(const std::uint8_t* src) {
  lowestNumber = decodeFixed16(src + 0);
  highestNumber = decodeFixed16(src + 2);
  messageCount = decodeFixed16(src + 4);
  for (std::size_t b = 0; b < boardCounts.size(); ++b) boardCounts[b] = decodeFixed16(src + 6 + 2 * b);
}

void IndexRecord::encodeTo(std::uint8_t* dst) const {
  encodeFixed16(dst, number);
  dst[2] = board;
}

void IndexRecord::decodeFrom(const std::uint8_t* src) {
  number = decodeFixed16(src);
  board = src[2];
}

void Header::encodeTo(std::uint8_t* dst) const {
  encodeFixed16(dst + 0, messageNumber);
  encodeFixed16(dst + 2, replyTo);
  encodeFixed16(dst + 4, firstReply);
  // Written back as decoded, so a value found in the file survives a header rewrite.
  encodeFixed16(dst + 6, unused);
  encodeFixed16(dst + 8, firstBlock);
  encodeFixed16(dst + 10, blockCount);
  encodeFixed16(dst + 12, destNet);
  encodeFixed16(dst + 14, destNode);
  encodeFixed16(dst + 16, origNet);
  encodeFixed16(dst + 18, origNode);
  dst[20] = destZone;
  dst[21] = origZone;
  encodeFixed16(dst + 22, cost);
  dst[24] = msgAttributes;
  dst[25] = netAttributes;
  dst[26] = board;
  encodeCounted(dst + 27, kTimeWidth, time);
  encodeCounted(dst + 33, kDateWidth, date);
  encodeCounted(dst + kRecipientOffset, kNameWidth, recipient);
  encodeCounted(dst + 78, kNameWidth, sender);
  encodeCounted(dst + 114, kSubjectWidth, subject);
}

void Header::decodeFrom(const std::uint8_t* src) {
  messageNumber = decodeFixed16(src + 0);
  replyTo = decodeFixed16(src + 2);
  firstReply = decodeFixed16(src + 4);
  unused = decodeFixed16(src + 6);
  firstBlock = decodeFixed16(src + 8);
  blockCount = decodeFixed16(src + 10);
  destNet = decodeFixed16(src + 12);
  destNode = decodeFixed16(src + 14);
  origNet = decodeFixed16(src + 16);
  origNode = decodeFixed16(src + 18);
  destZone = src[20];
  origZone = src[21];
  cost = decodeFixed16(src + 22);
  msgAttributes = src[24];
  netAttributes = src[25];
  board = src[26];
  time = decodeCounted(src + 27, kTimeWidth);
  date = decodeCounted(src + 33, kDateWidth);
  recipient = decodeCounted(src + kRecipientOffset, kNameWidth);
  sender = decodeCounted(src + 78, kNameWidth);
  subject = decodeCounted(src + 114, kSubjectWidth);
}

void recordsOf(const Header& header, std::uint8_t* toIndex, std::uint8_t* index) {
  ShortText to = header.recipient;
  IndexRecord record{header.messageNumber, header.board};
  if ((header.msgAttributes & kMsgReceived) != 0) to = kReceivedMark;
  // Tested after the received bit so that deletion wins when both are set. Message 12 on board 3
  // with attributes 0x11 gives "* Deleted *" and the index bytes FF FF 03; the header keeps number
  // 12.
  if ((header.msgAttributes & kMsgDeleted) != 0) {
    to = kDeletedMark;
    record.number = kDeletedNumber;
  }
  encodeCounted(toIndex, kToIndexRecordSize, to);
  record.encodeTo(index);
}

void LastReadRecord::encodeTo(std::uint8_t* dst) const {
  // Offsets count from the start of one user's record, so the caller must first find the slot.
  for (std::size_t b = 0; b < marks.size(); ++b) encodeFixed16(dst + 2 * b, marks[b]);
}

void LastReadRecord::decodeFrom(const std::uint8_t* src) {
  for (std::size_t b = 0; b < marks.size(); ++b) marks[b] = decodeFixed16(src + 2 * b);
}

}  // namespace tavrino::hudson
