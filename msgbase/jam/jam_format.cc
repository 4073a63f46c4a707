/*
 * Turns the records of a JAM base into their stored bytes and back, and computes the checksums
 * kept in them. An encoder and its decoder go through the fields in the same order, and that order
 * alone fixes the offsets, so the two must change together. Decoding takes whatever the bytes
 * hold; testing signatures and ranges is left to the caller.
 */
#include "msgbase/jam/jam_format.h"

#include <algorithm>

#include "base/crc32.h"
#include "base/field_coding.h"

namespace tavrino::jam {

using Writer = FieldWriter;
using Reader = FieldReader;

void FixedHeader::encodeTo(std::uint8_t* dst) const {
  Writer w(dst);
  w.bytes(signature);
  w.u32(creationDate);
  w.u32(modificationCounter);
  w.u32(activeCount);
  w.u32(passwordCrc);
  w.u32(baseMessageNumber);
  w.bytes(reserved);
}

void FixedHeader::decodeFrom(const std::uint8_t* src) {
  Reader r(src);
  r.bytes(signature);
  creationDate = r.u32();
  modificationCounter = r.u32();
  activeCount = r.u32();
  passwordCrc = r.u32();
  baseMessageNumber = r.u32();
  r.bytes(reserved);
}

namespace {

constexpr std::size_t kCheckedBytes = FixedHeader::kCountCheckSize - 4;

std::uint32_t checkCrc(const std::uint8_t* bytes) {
  return crc32Finish(crc32Update(kCrc32Start, bytes, kCheckedBytes));
}

}  // namespace

// The check starts at byte 1008 of the file (24 + 984). Twelve zero bytes do not have a CRC-32 of
// zero, so a cleared area gives false. True says only that the check is intact; comparing its
// counts with the header's is left to the caller.
bool FixedHeader::countCheck(CountCheck& check) const {
  const std::uint8_t* at = reserved.data() + kCountCheckAt;
  if (decodeFixed32(at + kCheckedBytes) != checkCrc(at)) return false;
  Reader r(at);
  check.records = r.u32();
  check.modificationCounter = r.u32();
  check.activeCount = r.u32();
  return true;
}

// Takes the modification counter and active count from the fields, so set these first and call
// encodeTo afterwards.
void FixedHeader::setCountCheck(std::uint32_t records) {
  std::uint8_t* at = reserved.data() + kCountCheckAt;
  CountCheck ours;
  if (!countCheck(ours) && std::any_of(at, at + kCountCheckSize, [](std::uint8_t b) {
        return b != 0;
      })) {
    return;
  }
  Writer w(at);
  w.u32(records);
  w.u32(modificationCounter);
  w.u32(activeCount);
  // Comes last, as the CRC covers the 12 bytes just written.
  w.u32(checkCrc(at));
}

void MessageHeader::encodeTo(std::uint8_t* dst) const {
  Writer w(dst);
  w.bytes(signature);
  w.u16(revision);
  w.u16(reserved);
  for (const std::uint32_t v : {subfieldLength, timesRead, msgIdCrc, replyCrc, replyTo, firstReply,
                                nextReply, dateWritten, dateReceived, dateProcessed, messageNumber,
                                attributes, attributes2, textOffset, textLength, passwordCrc, cost}) {
    w.u32(v);
  }
}

void MessageHeader::decodeFrom(const std::uint8_t* src) {
  Reader r(src);
  r.bytes(signature);
  revision = r.u16();
  reserved = r.u16();
  // Pointers, so that the loop fills the fields themselves. messageNumber is eleventh in the list
  // and so comes from byte 8 + 10 * 4 = 48.
  for (std::uint32_t* v : {&subfieldLength, &timesRead, &msgIdCrc, &replyCrc, &replyTo, &firstReply,
                           &nextReply, &dateWritten, &dateReceived, &dateProcessed, &messageNumber,
                           &attributes, &attributes2, &textOffset, &textLength, &passwordCrc, &cost}) {
    *v = r.u32();
  }
}

void SubfieldHeader::encodeTo(std::uint8_t* dst) const {
  Writer w(dst);
  w.u16(identifier);
  w.u16(identifierHigh);
  w.u32(dataLength);
}

void SubfieldHeader::decodeFrom(const std::uint8_t* src) {
  Reader r(src);
  identifier = r.u16();
  identifierHigh = r.u16();
  dataLength = r.u32();
}

void IndexRecord::encodeTo(std::uint8_t* dst) const {
  Writer w(dst);
  w.u32(recipientCrc);
  w.u32(static_cast<std::uint32_t>(headerOffset));
}

void IndexRecord::decodeFrom(const std::uint8_t* src) {
  Reader r(src);
  recipientCrc = r.u32();
  // A stored FFFFFFFF becomes -1, and any value from 80000000 up turns negative, which stands for
  // no message.
  headerOffset = static_cast<std::int32_t>(r.u32());
}

void LastReadRecord::encodeTo(std::uint8_t* dst) const {
  Writer w(dst);
  w.u32(userCrc);
  w.u32(userId);
  w.u32(lastRead);
  w.u32(highestRead);
}

void LastReadRecord::decodeFrom(const std::uint8_t* src) {
  Reader r(src);
  userCrc = r.u32();
  userId = r.u32();
  lastRead = r.u32();
  highestRead = r.u32();
}

std::uint32_t nameCrc(const ShortText& text) {
  return nameCrc(reinterpret_cast<const std::uint8_t*>(text.view().data()), text.size());
}

std::uint32_t nameCrc(const std::uint8_t* bytes, std::size_t count) {
  return nameCrc(bytes, count, kCrc32Start);
}

// Returns the register without the final complement, so the result can be passed back in as crc
// for the next bytes.
std::uint32_t nameCrc(const std::uint8_t* bytes, std::size_t count, std::uint32_t crc) {
  for (std::size_t i = 0; i < count; ++i) {
    crc = crc32Step(static_cast<std::uint8_t>(asciiLower(static_cast<char>(bytes[i]))), crc);
  }
  return crc;
}

}  // namespace tavrino::jam
