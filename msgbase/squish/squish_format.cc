/*
 * Turns the headers of the data file into bytes and back, and hashes recipient names for the
 * index. Each encodeTo and its decodeFrom walk the same fields in the same order through a cursor,
 * so the order of the calls is the file layout. A field moved in one must move in the other, or
 * existing bases are misread.
 */
#include "msgbase/squish/squish_format.h"

#include "base/field_coding.h"

namespace tavrino::squish {

namespace {

void writeAddress(FieldWriter& w, const NetAddress& a) {
  w.u16(a.zone);
  w.u16(a.net);
  w.u16(a.node);
  w.u16(a.point);
}

NetAddress readAddress(FieldReader& r) {
  NetAddress a;
  a.zone = r.u16();
  a.net = r.u16();
  a.node = r.u16();
  a.point = r.u16();
  return a;
}

}  // namespace

void BaseHeader::encodeTo(std::uint8_t* dst) const {
  FieldWriter w(dst);
  w.u16(headerLength);
  w.u16(reserved1);
  // The two 16-bit fields and these five numbers take 4 + 5 * 4 = 24 bytes, which puts the base
  // name at offset 24.
  for (const std::uint32_t v : {messageCount, highestMessage, protectedCount, highWater,
                                nextMessageId}) {
    w.u32(v);
  }
  w.bytes(baseName);
  for (const std::uint32_t v : {firstFrame, lastFrame, firstFreeFrame, lastFreeFrame, endOfData,
                                maxMessages}) {
    w.u32(v);
  }
  w.u16(keepDays);
  w.u16(frameHeaderLength);
  w.bytes(reserved2);
  w.bytes(extension);
}

// Takes values as stored: a header length or frame header length of 0 stays 0 here, and no range
// is checked.
void BaseHeader::decodeFrom(const std::uint8_t* src) {
  FieldReader r(src);
  headerLength = r.u16();
  reserved1 = r.u16();
  for (std::uint32_t* v : {&messageCount, &highestMessage, &protectedCount, &highWater,
                           &nextMessageId}) {
    *v = r.u32();
  }
  r.bytes(baseName);
  for (std::uint32_t* v : {&firstFrame, &lastFrame, &firstFreeFrame, &lastFreeFrame, &endOfData,
                           &maxMessages}) {
    *v = r.u32();
  }
  keepDays = r.u16();
  frameHeaderLength = r.u16();
  r.bytes(reserved2);
  r.bytes(extension);
}

void FrameHeader::encodeTo(std::uint8_t* dst) const {
  FieldWriter w(dst);
  for (const std::uint32_t v : {identifier, nextFrame, previousFrame, frameLength, messageLength,
                                controlLength}) {
    w.u32(v);
  }
  w.u16(frameType);
  w.u16(reserved);
}

void FrameHeader::decodeFrom(const std::uint8_t* src) {
  FieldReader r(src);
  for (std::uint32_t* v : {&identifier, &nextFrame, &previousFrame, &frameLength, &messageLength,
                           &controlLength}) {
    *v = r.u32();
  }
  frameType = r.u16();
  reserved = r.u16();
}

std::string FrameHeader::encoded() const {
  std::string bytes(kEncodedSize, '\0');
  encodeTo(reinterpret_cast<std::uint8_t*>(bytes.data()));
  return bytes;
}

void MessageHeader::encodeTo(std::uint8_t* dst) const {
  FieldWriter w(dst);
  w.u32(attributes);
  w.bytes(senderName);
  w.bytes(recipientName);
  w.bytes(subject);
  writeAddress(w, origin);
  writeAddress(w, destination);
  w.u32(dateWritten);
  w.u32(dateArrived);
  // These two bytes put replyTo at offset 174, not a multiple of 4, so the struct cannot simply be
  // copied to the file as it lies in memory.
  w.u16(timeZoneOffset);
  w.u32(replyTo);
  for (const std::uint32_t reply : replies) w.u32(reply);
  w.u32(messageId);
  w.bytes(dateText);
}

void MessageHeader::decodeFrom(const std::uint8_t* src) {
  FieldReader r(src);
  attributes = r.u32();
  r.bytes(senderName);
  r.bytes(recipientName);
  r.bytes(subject);
  origin = readAddress(r);
  destination = readAddress(r);
  dateWritten = r.u32();
  dateArrived = r.u32();
  timeZoneOffset = r.u16();
  replyTo = r.u32();
  for (std::uint32_t& reply : replies) reply = r.u32();
  messageId = r.u32();
  r.bytes(dateText);
}

std::uint32_t hashName(const ShortText& name) {
  std::uint32_t h = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // The cast keeps bytes from 0x80 up at 128 to 255; a negative char would disturb the high bits
    // of the sum.
    h = (h << 4) + static_cast<std::uint8_t>(asciiLower(name[i]));
    // For example, 0x12345608 gives g = 0x10000000 and becomes 0x12345618. The top four bits stay
    // set until the next shift pushes them out.
    if (const std::uint32_t g = h & 0xF0000000u; g != 0) h = h | (g >> 24) | g;
  }
  // Bit 31 must be clear: indexHashIs masks it in the record, so a name hash that had it would
  // never match.
  return h & 0x7FFFFFFFu;
}

}  // namespace tavrino::squish
